/*
 * Builds and parses little-endian bytes by splitting each wider integer into two halves of the
 * next smaller width, down to single bytes, so the shifts give the same wire order on any host.
 * Floating-point values pass through the integer path as raw bit patterns. Reads advance one
 * shared position, and a failed bounds check raises ProtocolError.
 */
#include "platform/cip/byte_io.h"

#include <cstring>

#include "core/base/errors.h"

namespace orva::cip {

void ByteWriter::u16(std::uint16_t v) {
    u8(static_cast<std::uint8_t>(v & 0xFF));
    u8(static_cast<std::uint8_t>(v >> 8));
}

void ByteWriter::u32(std::uint32_t v) {
    u16(static_cast<std::uint16_t>(v & 0xFFFF));
    u16(static_cast<std::uint16_t>(v >> 16));
}

void ByteWriter::u64(std::uint64_t v) {
    u32(static_cast<std::uint32_t>(v & 0xFFFFFFFFu));
    u32(static_cast<std::uint32_t>(v >> 32));
}

void ByteWriter::f32(float v) {
    std::uint32_t bits = 0;
    // Copies the bit pattern without a numeric conversion: 1.0f becomes 0x3F800000 and is sent as
    // 00 00 80 3F.
    std::memcpy(&bits, &v, sizeof bits);
    u32(bits);
}

void ByteWriter::f64(double v) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    u64(bits);
}

void ByteWriter::patch_u16(std::size_t offset, std::uint16_t v) {
    if (offset + 2 > out_.size()) throw Error("patch_u16 fuera del búfer");
    out_[offset] = static_cast<char>(v & 0xFF);
    out_[offset + 1] = static_cast<char>(v >> 8);
}

void ByteReader::need(std::size_t n) const {
    // Comparing with the bytes left avoids pos_ + n, which could wrap for a huge n.
    if (n > data_.size() - pos_) throw ProtocolError("Respuesta CIP truncada.");
}

std::uint8_t ByteReader::u8() {
    need(1);
    return static_cast<std::uint8_t>(data_[pos_++]);
}

std::uint16_t ByteReader::u16() {
    // Separate statements fix the read order; operands of one expression could be evaluated high
    // byte first.
    const std::uint16_t lo = u8();
    const std::uint16_t hi = u8();
    return static_cast<std::uint16_t>(lo | (hi << 8));
}

std::uint32_t ByteReader::u32() {
    need(4);
    const std::uint32_t lo = u16();
    const std::uint32_t hi = u16();
    return lo | (hi << 16);
}

std::uint64_t ByteReader::u64() {
    need(8);
    const std::uint64_t lo = u32();
    const std::uint64_t hi = u32();
    return lo | (hi << 32);
}

float ByteReader::f32() {
    const std::uint32_t bits = u32();
    float v = 0;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

double ByteReader::f64() {
    const std::uint64_t bits = u64();
    double v = 0;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

std::string_view ByteReader::bytes(std::size_t n) {
    need(n);
    // The view points into the caller's buffer, which must outlive it.
    std::string_view out = data_.substr(pos_, n);
    pos_ += n;
    return out;
}

std::string hex_text(std::uint64_t value, int digits) {
    static const char* kDigits = "0123456789ABCDEF";
    std::string out(static_cast<std::size_t>(digits), '0');
    // Fills from the right, so 0x1A with 4 digits gives "0x001A".
    for (int i = digits - 1; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = kDigits[value & 0xF];
        value >>= 4;
    }
    return "0x" + out;
}

}  // namespace orva::cip
