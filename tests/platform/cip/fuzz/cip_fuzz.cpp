// libFuzzer target for everything the CIP client parses from a controller: the
// encapsulation header, the SendRRData CPF items, Message Router replies, Multiple Service
// Packet replies, Read Tag data and values of every type, the identity answer and tag-list
// pages. Any input must end in a value or an orva::Error, never a crash.
//
// Build (not part of the CMake build):
//   clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -I. \
//     $(pkg-config --cflags Qt6Core) -DORVA_SOURCE_ROOT='"."' \
//     tests/platform/cip/fuzz/cip_fuzz.cpp platform/cip/{byte_io,cip_frames,cip_status,cip_types,epath}.cpp \
//     core/base/{coerce,json,number_text}.cpp $(pkg-config --libs Qt6Core) -o build-cip/cip_fuzz
//   build-cip/cip_fuzz -max_total_time=60 -max_len=4200
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/errors.h"
#include "platform/cip/cip_frames.h"
#include "platform/cip/cip_status.h"
#include "platform/cip/cip_types.h"

using namespace orva::cip;

namespace {

void decode_tag_reply(std::string_view bytes) {
    const MrReply reply = decode_mr_reply(bytes);
    (void)reply.status();
    if (!reply.ok()) return;
    const TagData data = decode_read_tag_data(reply.data);
    if (is_supported(data.type)) (void)decode_value(data.type, data.data);
    else (void)unsupported_type_text(data.type);
}

template <typename F>
void guarded(F&& f) {
    try {
        f();
    } catch (const orva::Error&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // 1. As a frame from the stream: header, then the SendRRData body.
    guarded([&] {
        const EncapHeader h = decode_encap_header(input);
        (void)encapsulation_status_text(h.status);
        const std::string_view body = input.substr(kEncapHeaderSize);
        const std::string mr = decode_send_rr_data(body.substr(0, std::min<std::size_t>(h.length, body.size())));
        decode_tag_reply(mr);
    });
    // 2. As a Message Router reply of each service.
    guarded([&] { decode_tag_reply(input); });
    guarded([&] {
        const MrReply reply = decode_mr_reply(input);
        for (const MrReply& r : decode_multiple_service(reply.data)) {
            guarded([&] {
                if (r.ok()) {
                    const TagData d = decode_read_tag_data(r.data);
                    if (is_supported(d.type)) (void)decode_value(d.type, d.data);
                }
            });
        }
    });
    guarded([&] { (void)decode_multiple_service(input); });
    guarded([&] { (void)decode_identity(input); });
    guarded([&] {
        for (const SymbolEntry& e : decode_symbol_list(input)) (void)type_name(e.element_type());
    });
    // 3. As value bytes of every type.
    if (size >= 1) {
        static const CipType types[] = {
            CipType::atomic(type_code::BOOL),  CipType::atomic(type_code::SINT),
            CipType::atomic(type_code::INT),   CipType::atomic(type_code::DINT),
            CipType::atomic(type_code::LINT),  CipType::atomic(type_code::USINT),
            CipType::atomic(type_code::UINT),  CipType::atomic(type_code::UDINT),
            CipType::atomic(type_code::ULINT), CipType::atomic(type_code::REAL),
            CipType::atomic(type_code::LREAL), CipType::atomic(type_code::LWORD),
            CipType::string(),                 CipType{type_code::STRUCT, 0x1234},
        };
        const CipType& t = types[data[0] % (sizeof types / sizeof types[0])];
        guarded([&] { (void)decode_value(t, input.substr(1)); });
    }
    return 0;
}
