#include "EmfFixtures.h"

#include <cstring>

#include "Metafile.h"

namespace vlxtest {

namespace {

void Put32(std::vector<std::uint8_t>& D, std::size_t Off, std::uint32_t V)
{
    for (int I = 0; I < 4; ++I)
        D[Off + I] = static_cast<std::uint8_t>(V >> (8 * I));
}

void Push32(std::vector<std::uint8_t>& D, std::uint32_t V)
{
    D.resize(D.size() + 4);
    Put32(D, D.size() - 4, V);
}

void Seal(std::vector<std::uint8_t>& R)
{
    while (R.size() % 4)
        R.push_back(0);
    Put32(R, 4, static_cast<std::uint32_t>(R.size()));
}

}  // namespace

std::vector<std::uint8_t> EmfRecord(std::uint32_t Type, std::initializer_list<std::int64_t> Fields)
{
    std::vector<std::uint8_t> R;
    Push32(R, Type);
    Push32(R, 0);
    for (std::int64_t F : Fields)
        Push32(R, static_cast<std::uint32_t>(F));
    Seal(R);
    return R;
}

void AppendI16(std::vector<std::uint8_t>& Record, std::initializer_list<std::int16_t> Values)
{
    for (std::int16_t V : Values) {
        Record.push_back(static_cast<std::uint8_t>(V));
        Record.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(V) >> 8));
    }
    Seal(Record);
}

void AppendBytes(std::vector<std::uint8_t>& Record, const std::vector<std::uint8_t>& Bytes)
{
    Record.insert(Record.end(), Bytes.begin(), Bytes.end());
    Seal(Record);
}

std::vector<std::uint8_t> EmfFile(const std::vector<std::vector<std::uint8_t>>& Records, std::uint16_t Handles,
                                  std::int32_t Width, std::int32_t Height)
{
    const vlx::TReferenceDevice D = vlx::ScreenDevice();
    std::vector<std::uint8_t> Out;
    Push32(Out, vlx::EMR_HEADER);
    Push32(Out, 0);
    for (std::int32_t V : {0, 0, -1, -1})  // bounds: empty
        Push32(Out, static_cast<std::uint32_t>(V));
    for (std::int32_t V : {0, 0, Width, Height})
        Push32(Out, static_cast<std::uint32_t>(V));
    Push32(Out, vlx::kEmfSignature);
    Push32(Out, vlx::kEmfVersion);
    Push32(Out, 0);  // nBytes
    Push32(Out, static_cast<std::uint32_t>(Records.size() + 2));
    Push32(Out, Handles);  // nHandles, sReserved
    Push32(Out, 0);
    Push32(Out, 0);
    Push32(Out, 0);
    Push32(Out, static_cast<std::uint32_t>(D.HorzRes));
    Push32(Out, static_cast<std::uint32_t>(D.VertRes));
    Push32(Out, static_cast<std::uint32_t>(D.DeviceCaps(vlx::HORZSIZE)));
    Push32(Out, static_cast<std::uint32_t>(D.DeviceCaps(vlx::VERTSIZE)));
    Put32(Out, 4, static_cast<std::uint32_t>(Out.size()));
    for (const auto& R : Records)
        Out.insert(Out.end(), R.begin(), R.end());
    const auto Eof = EmfRecord(vlx::EMR_EOF, {0, 16, 20});
    Out.insert(Out.end(), Eof.begin(), Eof.end());
    Put32(Out, 48, static_cast<std::uint32_t>(Out.size()));
    return Out;
}

}  // namespace vlxtest
