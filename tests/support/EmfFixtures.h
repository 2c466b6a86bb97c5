// Small EMF files assembled record by record, for records a canvas does not write and for
// damaged data.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace vlxtest {

// One record in its published layout: fields appended in order (little-endian), padded and its
// size filled in by Done. D may be edited directly to damage a record.
class EmfRec {
public:
    explicit EmfRec(std::uint32_t Type);
    EmfRec& U8(std::uint8_t V);
    EmfRec& U16(std::uint16_t V);
    EmfRec& I16(std::int16_t V) { return U16(static_cast<std::uint16_t>(V)); }
    EmfRec& U32(std::uint32_t V);
    EmfRec& I32(std::int32_t V) { return U32(static_cast<std::uint32_t>(V)); }
    EmfRec& F32(float V);
    EmfRec& Box(std::int32_t L, std::int32_t T, std::int32_t R, std::int32_t B) { return I32(L).I32(T).I32(R).I32(B); }
    EmfRec& Bytes(const std::vector<std::uint8_t>& B);
    EmfRec& Text(const std::string& S);
    EmfRec& Wide(const std::u16string& S);
    EmfRec& Pad();
    std::size_t Size() const { return D.size(); }
    // The record, padded to a multiple of 4, with its size.
    std::vector<std::uint8_t> Done() const;

    std::vector<std::uint8_t> D;
};

// One record: its type, then the 32-bit fields.
std::vector<std::uint8_t> EmfRecord(std::uint32_t Type, std::initializer_list<std::int64_t> Fields = {});
// A complete metafile: a header with both extensions on the default reference device (Handles object slots, a frame
// of Width x Height 0.01 mm; the default is 288 device pixels exactly), the records, the end record.
std::vector<std::uint8_t> EmfFile(const std::vector<std::vector<std::uint8_t>>& Records, std::uint16_t Handles = 1,
                                  std::int32_t Width = 10160, std::int32_t Height = 10160);

}  // namespace vlxtest
