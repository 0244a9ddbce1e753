// Little-endian byte writer and bounds-checked reader for CIP and EtherNet/IP frames.
// Every read past the end raises ProtocolError, so a short or garbled reply can never be
// read beyond its buffer.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orva::cip {

class ByteWriter {
public:
    void u8(std::uint8_t v) { out_.push_back(static_cast<char>(v)); }
    void u16(std::uint16_t v);
    void u32(std::uint32_t v);
    void u64(std::uint64_t v);
    void f32(float v);
    void f64(double v);
    void bytes(std::string_view b) { out_.append(b.data(), b.size()); }
    // Overwrites a 16-bit field written earlier at `offset`.
    void patch_u16(std::size_t offset, std::uint16_t v);
    std::size_t size() const { return out_.size(); }
    const std::string& str() const { return out_; }
    std::string take() { return std::move(out_); }

private:
    std::string out_;
};

class ByteReader {
public:
    explicit ByteReader(std::string_view data) : data_(data) {}
    std::uint8_t u8();
    std::uint16_t u16();
    std::uint32_t u32();
    std::uint64_t u64();
    float f32();
    double f64();
    std::string_view bytes(std::size_t n);
    void skip(std::size_t n) { bytes(n); }
    std::size_t remaining() const { return data_.size() - pos_; }
    std::size_t position() const { return pos_; }
    std::string_view rest() { return bytes(remaining()); }

private:
    void need(std::size_t n) const;
    std::string_view data_;
    std::size_t pos_ = 0;
};

// "0x" and `digits` upper-case hexadecimal digits.
std::string hex_text(std::uint64_t value, int digits);

}  // namespace orva::cip
