// libFuzzer target for everything the client parses from the server: the UA TCP stream
// splitter, Acknowledge/Error messages, secure chunks, message reassembly and every response
// decoder. Any input must end in a value or an orva::Error, never a crash or a leak.
//
// Build (not part of the CMake build):
//   clang++ -std=c++17 -g -O1 -fPIC -fsanitize=fuzzer,address,undefined -I. \
//     $(pkg-config --cflags Qt6Core) -DORVA_SOURCE_ROOT='"."' \
//     tests/platform/opcua/fuzz/frame_decoder_fuzz.cpp platform/opcua/{binary_codec,services,transport,ua_types,status_codes}.cpp \
//     core/base/{clock,number_text}.cpp $(pkg-config --libs Qt6Core) -o build-opcua/opcua_frame_fuzz
//   build-opcua/opcua_frame_fuzz -max_total_time=60 -max_len=70000
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/errors.h"
#include "platform/opcua/binary_codec.h"
#include "platform/opcua/services.h"
#include "platform/opcua/transport.h"

using namespace orva::opcua;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // 1. As a byte stream from the server.
    try {
        FrameReader reader(kReceiveBufferSize);
        MessageAssembler assembler(1u << 20, 64);
        SecurityPolicyNone none;
        reader.append(input);
        while (auto frame = reader.next()) {
            try {
                if (frame->type == "ACK") {
                    decode_acknowledge(*frame);
                } else if (frame->type == "ERR") {
                    decode_error_message(*frame);
                } else if (frame->type == "MSG" || frame->type == "OPN" || frame->type == "CLO") {
                    if (auto message = assembler.add(decode_secure_chunk(*frame, none)))
                        if (!message->aborted) decode_any_response(message->body);
                }
            } catch (const orva::Error&) {
            }
        }
    } catch (const orva::Error&) {
    }
    // 2. As a message body, and as loose built-in values.
    try {
        decode_any_response(input);
    } catch (const orva::Error&) {
    }
    try {
        BinaryReader r(input);
        while (!r.at_end()) {
            const DataValue v = r.data_value();
            (void)v.value.to_json();
        }
    } catch (const orva::Error&) {
    }
    return 0;
}
