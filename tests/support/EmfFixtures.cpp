#include "EmfFixtures.h"

#include <cstring>

#include "Metafile.h"

namespace vlxtest {

EmfRec::EmfRec(std::uint32_t Type) { U32(Type).U32(0); }

EmfRec& EmfRec::U8(std::uint8_t V)
{
    D.push_back(V);
    return *this;
}

EmfRec& EmfRec::U16(std::uint16_t V)
{
    D.push_back(static_cast<std::uint8_t>(V));
    D.push_back(static_cast<std::uint8_t>(V >> 8));
    return *this;
}

EmfRec& EmfRec::U32(std::uint32_t V)
{
    for (int I = 0; I < 4; ++I)
        D.push_back(static_cast<std::uint8_t>(V >> (8 * I)));
    return *this;
}

EmfRec& EmfRec::F32(float V)
{
    std::uint32_t U;
    std::memcpy(&U, &V, 4);
    return U32(U);
}

EmfRec& EmfRec::Bytes(const std::vector<std::uint8_t>& B)
{
    D.insert(D.end(), B.begin(), B.end());
    return *this;
}

EmfRec& EmfRec::Text(const std::string& S)
{
    D.insert(D.end(), S.begin(), S.end());
    return *this;
}

EmfRec& EmfRec::Wide(const std::u16string& S)
{
    for (char16_t C : S)
        U16(static_cast<std::uint16_t>(C));
    return *this;
}

EmfRec& EmfRec::Pad()
{
    while (D.size() % 4)
        D.push_back(0);
    return *this;
}

std::vector<std::uint8_t> EmfRec::Done() const
{
    EmfRec Out = *this;
    Out.Pad();
    const auto N = static_cast<std::uint32_t>(Out.D.size());
    for (int I = 0; I < 4; ++I)
        Out.D[4 + I] = static_cast<std::uint8_t>(N >> (8 * I));
    return Out.D;
}

std::vector<std::uint8_t> EmfRecord(std::uint32_t Type, std::initializer_list<std::int64_t> Fields)
{
    EmfRec R(Type);
    for (std::int64_t F : Fields)
        R.U32(static_cast<std::uint32_t>(F));
    return R.Done();
}

std::vector<std::uint8_t> EmfFile(const std::vector<std::vector<std::uint8_t>>& Records, std::uint16_t Handles,
                                  std::int32_t Width, std::int32_t Height)
{
    const vlx::TReferenceDevice Dev = vlx::ScreenDevice();
    EmfRec H(vlx::EMR_HEADER);
    H.Box(0, 0, -1, -1).Box(0, 0, Width, Height);  // bounds empty, frame in 0.01 mm
    H.U32(vlx::kEmfSignature).U32(vlx::kEmfVersion).U32(0).U32(static_cast<std::uint32_t>(Records.size() + 2));
    H.U32(Handles).U32(0).U32(0).U32(0);  // handles (and reserved), description, palette
    H.I32(Dev.HorzRes).I32(Dev.VertRes).I32(Dev.DeviceCaps(vlx::HORZSIZE)).I32(Dev.DeviceCaps(vlx::VERTSIZE));
    H.U32(0).U32(0).U32(0);  // pixel format, OpenGL
    H.I32(vlx::MulDiv(Dev.HorzRes, 25400, Dev.LogPixelsX)).I32(vlx::MulDiv(Dev.VertRes, 25400, Dev.LogPixelsY));
    std::vector<std::uint8_t> Out = H.Done();
    for (const auto& R : Records)
        Out.insert(Out.end(), R.begin(), R.end());
    const auto Eof = EmfRecord(vlx::EMR_EOF, {0, 16, 20});
    Out.insert(Out.end(), Eof.begin(), Eof.end());
    const auto Bytes = static_cast<std::uint32_t>(Out.size());
    for (int I = 0; I < 4; ++I)
        Out[48 + I] = static_cast<std::uint8_t>(Bytes >> (8 * I));
    return Out;
}

}  // namespace vlxtest
