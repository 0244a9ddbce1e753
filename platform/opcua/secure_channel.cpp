// Chunk protection of the RSA policies (OPC UA Part 6, 6.7.2 and 6.7.5).
//
// Asymmetric (OPN, in Sign and in SignAndEncrypt mode alike):
//   header | asymmetric security header | E_server( sequence header | body | padding | S_ours )
//   S_ours = RSA-PKCS#1-v1.5-SHA256 with our private key over everything before it, the
//   header carrying the final (encrypted) size. E = RSA-OAEP-SHA1 in blocks of the receiver's
//   key size − 42 bytes, each becoming one key-size block.
// Symmetric (MSG, CLO):
//   Sign:            header | token id | sequence header | body | HMAC-SHA256
//   SignAndEncrypt:  header | token id | AES-CBC( sequence header | body | padding | HMAC )
//   with the token's keys; the HMAC covers everything before it (header size final).
// Padding: PaddingSize byte, PaddingSize bytes of that value, then ExtraPaddingSize (the
//   high byte of the count) only when the encrypting key is longer than 2048 bits; the
//   plaintext from the sequence header through the signature fills whole blocks.
// Key derivation: P_SHA256(secret, seed) → signing key | encrypting key | IV.
#include "platform/opcua/secure_channel.h"

#include "core/base/number_text.h"
#include "platform/opcua/binary_codec.h"

namespace orva::opcua {
namespace {

// Turns plain chunks into protected ones and back, in place, with header_size marking where the
// sequence header begins. OPN chunks go through RSA with the two certificates; other chunks use
// the keys of the token named in their header, so add_token must have run for that token first.
// Sending pads, writes the final size, signs and then encrypts; receiving decrypts, verifies the
// signature and only then strips the padding. Both directions must agree on the bytes signed,
// which is why the header always enters the signature with its final size.
[[noreturn]] void refuse(const std::string& what) { throw DecodeError("OPC UA: fragmento seguro rechazado: " + what); }

// Writes the size little-endian into bytes 4 to 7, after the message type and chunk flag: 300
// (0x12C) becomes 2C 01 00 00. The chunk must already hold its 8-byte message header.
void patch_size(std::string& chunk, std::size_t size) {
    for (int i = 0; i < 4; ++i) chunk[4 + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
}

// Leaves room for a signature that is appended later, so the text is block-aligned only after
// that. Example with 16-byte blocks: 108 bytes and a 32-byte signature give total 141, n = 3, four
// bytes of value 3, and 112 + 32 = 144 = 9 blocks.
void pad(std::string& plain, std::size_t block, std::size_t signature, bool extra) {
    const std::size_t total = plain.size() + 1 + (extra ? 1 : 0) + signature;
    const std::size_t n = (block - total % block) % block;
    const char low = static_cast<char>(n & 0xFF);
    plain.push_back(low);
    plain.append(n, low);
    // Blocks for keys over 2048 bits can need more than 255 padding bytes. For n = 300 the low
    // byte 0x2C is written 301 times, then 0x01 here.
    if (extra) plain.push_back(static_cast<char>((n >> 8) & 0xFF));
}

// Expects the signature to be cut off already, so the count sits at the very end. `minimum` bytes
// at the front, the sequence header for the callers here, must survive the cut.
void unpad(std::string& data, bool extra, std::size_t minimum) {
    const std::size_t tail = extra ? 2 : 1;
    if (data.size() < minimum + tail) refuse("relleno no válido");
    const auto low = static_cast<unsigned char>(data[data.size() - tail]);
    const std::size_t n = extra ? (static_cast<std::size_t>(static_cast<unsigned char>(data.back())) << 8) | low : low;
    // Checked before the subtraction below, which would wrap around for a count larger than the
    // data.
    if (data.size() < minimum + tail + n) refuse("relleno no válido");
    const std::size_t start = data.size() - tail - n;  // the PaddingSize byte
    for (std::size_t i = start; i < start + n + 1; ++i)
        if (static_cast<unsigned char>(data[i]) != low) refuse("relleno no válido");
    data.resize(start);
}

}  // namespace

// The three parts are consecutive slices of one PRF output. Aes128_Sha256_RsaOaep takes 32 + 16 +
// 16 = 64 bytes: signing key at 0, encrypting key at 32, IV at 48.
SymmetricKeys derive_keys(const PolicyParams& policy, std::string_view secret, std::string_view seed) {
    const std::size_t s = policy.signing_key_length, e = policy.encrypting_key_length, b = policy.block_size;
    const std::string bytes = p_sha256(secret, seed, s + e + b);
    return SymmetricKeys{bytes.substr(0, s), bytes.substr(s, e), bytes.substr(s + e, b)};
}

// policy_ is a reference, so the PolicyParams passed in must outlive this object; the static ones
// of security_config.cpp do. Both certificates' keys must lie within the policy's limits, ends
// included.
SecureChannelSecurity::SecureChannelSecurity(const PolicyParams& policy, MessageSecurityMode mode, OwnIdentity own,
                                             Certificate server)
    : policy_(policy), mode_(mode), own_(std::move(own)), server_(std::move(server)) {
    for (const PKey* key : {&own_.certificate.public_key, &server_.public_key}) {
        const std::size_t bits = rsa_size(*key) * 8;
        if (bits < policy_.min_key_bits || bits > policy_.max_key_bits)
            throw InvalidValueError("OPC UA: clave RSA de " + uint_text(bits) + " bits no admitida por la política " +
                                    policy_.name + " (" + uint_text(policy_.min_key_bits) + "-" +
                                    uint_text(policy_.max_key_bits) + ")");
    }
}

void SecureChannelSecurity::add_token(std::uint32_t token_id, std::string_view client_nonce,
                                      std::string_view server_nonce) {
    if (client_nonce.size() != policy_.nonce_length || server_nonce.size() != policy_.nonce_length)
        throw DecodeError("OPC UA: nonce del canal seguro de longitud no válida");
    // The secret is the other side's nonce and the seed is the sender's own. Swapping the two
    // calls would make us sign with the server's keys, and every chunk would fail verification.
    tokens_[token_id] = TokenKeys{derive_keys(policy_, server_nonce, client_nonce),
                                  derive_keys(policy_, client_nonce, server_nonce)};
    // Runs while latest_ still names the previous token, so exactly that one and the new one
    // survive: after tokens 5 and 6, adding 7 drops 5. has_latest_ keeps the initial 0 from
    // passing for a real token id.
    for (auto it = tokens_.begin(); it != tokens_.end();)
        it = it->first == token_id || (has_latest_ && it->first == latest_) ? std::next(it) : tokens_.erase(it);
    latest_ = token_id;
    has_latest_ = true;
}

// The token id follows the 8-byte message header and the 4-byte channel id. The result points into
// tokens_, so it must not be kept across add_token, which may erase or replace the entry.
const SecureChannelSecurity::TokenKeys& SecureChannelSecurity::keys_for(const std::string& chunk) const {
    if (chunk.size() < kSymmetricOverhead) refuse("demasiado corto");
    BinaryReader r(std::string_view(chunk).substr(12, 4));
    const std::uint32_t token = r.u32();
    auto it = tokens_.find(token);
    if (it == tokens_.end()) refuse("token de seguridad " + uint_text(token) + " desconocido");
    return it->second;
}

// Here header_size includes the 8-byte sequence header, unlike in protect. With SignAndEncrypt,
// 16-byte blocks and a 32-byte signature, a chunk of 8192 and a header of 24 leave 8176 bytes
// open; minus 8 + 32 + 1 that is a body of 8135. Returns 0 when nothing fits.
std::size_t SecureChannelSecurity::max_body_size(std::size_t chunk_size, std::size_t header_size,
                                                 bool asymmetric) const {
    if (chunk_size <= header_size) return 0;
    const std::size_t open = chunk_size - (header_size - 8);  // room from the sequence header on
    std::size_t capacity = 0, need = 0;
    if (asymmetric) {
        const std::size_t k = rsa_size(server_.public_key);
        // Only whole cipher blocks count, and each carries 42 bytes less than it occupies: a
        // 2048-bit server key puts 214 plain bytes into 256.
        capacity = open / k * oaep_sha1_plain_block(server_.public_key);
        need = 8 + rsa_size(own_.private_key) + 1 + (k > 256 ? 1 : 0);
    } else if (encrypts()) {
        capacity = open / policy_.block_size * policy_.block_size;
        need = 8 + policy_.signature_length + 1;
    } else {
        capacity = open;
        need = 8 + policy_.signature_length;
    }
    return capacity > need ? capacity - need : 0;
}

void SecureChannelSecurity::protect(std::string& chunk, std::size_t header_size) const {
    if (chunk.compare(0, 3, "OPN") == 0) {
        protect_asymmetric(chunk, header_size);
        return;
    }
    const SymmetricKeys& keys = keys_for(chunk).ours;
    const std::size_t sig = policy_.signature_length;
    if (!encrypts()) {
        // The size must be final before the HMAC is taken, because the receiver computes it over
        // the header as it arrives.
        patch_size(chunk, chunk.size() + sig);
        chunk += hmac_sha256(keys.signing, chunk);
        return;
    }
    std::string plain = chunk.substr(header_size);
    pad(plain, policy_.block_size, sig, false);
    std::string head = chunk.substr(0, header_size);
    patch_size(head, header_size + plain.size() + sig);
    plain += hmac_sha256(keys.signing, head + plain);
    chunk = head + aes_cbc_encrypt(keys.encrypting, keys.iv, plain);
}

// The chunk is changed only after all checks pass, so a refused one stays as received. On success
// the size field still holds the protected size, not the shorter length left here.
void SecureChannelSecurity::unprotect(std::string& chunk, std::size_t header_size) const {
    if (chunk.compare(0, 3, "OPN") == 0) {
        unprotect_asymmetric(chunk, header_size);
        return;
    }
    const SymmetricKeys& keys = keys_for(chunk).theirs;
    const std::size_t sig = policy_.signature_length;
    if (!encrypts()) {
        if (chunk.size() < header_size + 8 + sig) refuse("demasiado corto");
        const std::string_view signed_part = std::string_view(chunk).substr(0, chunk.size() - sig);
        if (!equal_secret(hmac_sha256(keys.signing, signed_part), std::string_view(chunk).substr(chunk.size() - sig)))
            refuse("firma no válida");
        chunk.resize(chunk.size() - sig);
        return;
    }
    const std::string_view cipher = std::string_view(chunk).substr(header_size);
    if (cipher.empty() || cipher.size() % policy_.block_size != 0) refuse("longitud cifrada no válida");
    std::string plain = aes_cbc_decrypt(keys.encrypting, keys.iv, cipher);
    // Guarantees a sequence header, a padding byte and a full signature, so the subtractions below
    // cannot wrap around.
    if (plain.size() < 8 + sig + 1) refuse("demasiado corto");
    const std::string head = chunk.substr(0, header_size);
    const std::string signature = plain.substr(plain.size() - sig);
    plain.resize(plain.size() - sig);
    // Verified before unpad, so the padding of a forged chunk is never examined and its refusal
    // says nothing about it.
    if (!equal_secret(hmac_sha256(keys.signing, head + plain), signature)) refuse("firma no válida");
    unpad(plain, false, 8);
    chunk = head + plain;
}

void SecureChannelSecurity::protect_asymmetric(std::string& chunk, std::size_t header_size) const {
    const std::size_t k = rsa_size(server_.public_key);
    const std::size_t block = oaep_sha1_plain_block(server_.public_key);
    const std::size_t sig = rsa_size(own_.private_key);
    std::string plain = chunk.substr(header_size);
    pad(plain, block, sig, k > 256);
    std::string head = chunk.substr(0, header_size);
    // Each plain block grows to k bytes. With 2048-bit keys, 140 bytes plus 32 of padding and 256
    // of signature make 428, two blocks of 214, so the size is header_size + 512.
    patch_size(head, header_size + (plain.size() + sig) / block * k);
    plain += rsa_sign_sha256(own_.private_key, head + plain);
    chunk = head + rsa_oaep_sha1_encrypt(server_.public_key, plain);
}

void SecureChannelSecurity::unprotect_asymmetric(std::string& chunk, std::size_t header_size) const {
    BinaryReader r(std::string_view(chunk).substr(0, header_size));
    r.skip(12);  // message header, channel id
    if (r.string() != policy_.uri) refuse("política de seguridad distinta");
    const std::string sender = r.string();
    // Only the start has to match, so a sender that appends its issuer chain after the leaf
    // certificate is accepted too.
    if (sender.compare(0, server_.der.size(), server_.der) != 0) refuse("certificado del emisor distinto del servidor");
    if (r.string() != own_.certificate.thumbprint) refuse("no va dirigido a nuestro certificado");
    std::string plain = rsa_oaep_sha1_decrypt(own_.private_key, std::string_view(chunk).substr(header_size));
    const std::size_t sig = rsa_size(server_.public_key);
    if (plain.size() < 8 + sig + 1) refuse("demasiado corto");
    const std::string signature = plain.substr(plain.size() - sig);
    plain.resize(plain.size() - sig);
    const std::string head = chunk.substr(0, header_size);
    if (!rsa_verify_sha256(server_.public_key, head + plain, signature)) refuse("firma no válida");
    // The padding form follows the key that encrypted the chunk, which is ours on receipt, while
    // the signature length came from the server's key.
    unpad(plain, rsa_size(own_.private_key) > 256, 8);
    chunk = head + plain;
}

}  // namespace orva::opcua
