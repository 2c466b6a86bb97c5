// Small EMF files assembled record by record, for records a canvas does not write and for
// damaged data.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace vlxtest {

// One record: its type, then the 32-bit fields; the size is filled in.
std::vector<std::uint8_t> EmfRecord(std::uint32_t Type, std::initializer_list<std::int64_t> Fields = {});
// Append to a record, then pad it to a multiple of 4 and fix its size (one call per record
// after any padding would be needed).
void AppendI16(std::vector<std::uint8_t>& Record, std::initializer_list<std::int16_t> Values);
void AppendBytes(std::vector<std::uint8_t>& Record, const std::vector<std::uint8_t>& Bytes);
// A complete metafile: a header on the default reference device (Handles object slots, a frame
// of Width x Height 0.01 mm), the records, the end record.
std::vector<std::uint8_t> EmfFile(const std::vector<std::vector<std::uint8_t>>& Records, std::uint16_t Handles = 1,
                                  std::int32_t Width = 10000, std::int32_t Height = 10000);

}  // namespace vlxtest
