#include "EmfFixtures.h"

#include <algorithm>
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

Dib MakeDib(int W, int H, std::uint16_t BitCount, const std::vector<std::uint32_t>& Palette,
            const std::function<std::uint32_t(int X, int Y)>& Pixel)
{
    Dib D;
    EmfRec Info(0);
    Info.D.clear();
    Info.U32(40).I32(W).I32(H).U16(1).U16(BitCount).U32(0).U32(0).U32(2835).U32(2835);
    Info.U32(static_cast<std::uint32_t>(Palette.size())).U32(0);
    for (std::uint32_t C : Palette)
        Info.U32(C);
    D.Info = Info.D;
    const std::size_t Stride = (static_cast<std::size_t>(W) * BitCount + 31) / 32 * 4;
    D.Bits.assign(Stride * static_cast<std::size_t>(H), 0);
    for (int Row = 0; Row < H; ++Row) {
        std::uint8_t* Line = D.Bits.data() + static_cast<std::size_t>(H - 1 - Row) * Stride;
        for (int X = 0; X < W; ++X) {
            const std::uint32_t V = Pixel(X, Row);
            if (BitCount == 1) {
                if (V & 1)
                    Line[X / 8] |= static_cast<std::uint8_t>(0x80 >> (X % 8));
            } else {
                for (int K = 0; K < BitCount / 8; ++K)
                    Line[static_cast<std::size_t>(X) * (BitCount / 8) + K] = static_cast<std::uint8_t>(V >> (8 * K));
            }
        }
    }
    return D;
}

Dib Dib24(int W, int H, vlx::TColor Left, vlx::TColor Right)
{
    // Stored blue, green, red: the colour's bytes turned round.
    auto Stored = [](vlx::TColor C) {
        return static_cast<std::uint32_t>((C & 0xFF) << 16 | (C & 0xFF00) | ((C >> 16) & 0xFF));
    };
    return MakeDib(W, H, 24, {}, [&](int X, int) { return Stored(X < W / 2 ? Left : Right); });
}

Dib DibIndexed(int W, int H, std::uint16_t Bits, std::uint32_t C0, std::uint32_t C1, std::uint8_t Fill)
{
    Dib D = MakeDib(W, H, Bits, {C0, C1}, [](int, int) { return 0u; });
    std::fill(D.Bits.begin(), D.Bits.end(), Fill);
    return D;
}

std::vector<std::uint8_t> StretchDIBits(vlx::TRect Bounds, std::int32_t XDest, std::int32_t YDest, std::int32_t CX,
                                        std::int32_t CY, const Dib& D, std::int32_t CXDest, std::int32_t CYDest,
                                        std::uint32_t Rop)
{
    EmfRec R(vlx::EMR_STRETCHDIBITS);
    R.Box(Bounds.Left, Bounds.Top, Bounds.Right, Bounds.Bottom).I32(XDest).I32(YDest).I32(0).I32(0).I32(CX).I32(CY);
    const auto OffBmi = 80u, CbBmi = static_cast<std::uint32_t>(D.Info.size());
    R.U32(OffBmi).U32(CbBmi).U32(OffBmi + CbBmi).U32(static_cast<std::uint32_t>(D.Bits.size()));
    R.U32(0).U32(Rop).I32(CXDest).I32(CYDest);
    R.Bytes(D.Info).Bytes(D.Bits);
    return R.Done();
}

std::vector<std::uint8_t> Blt(std::uint32_t Type, vlx::TRect Bounds, std::int32_t CX, std::int32_t CY,
                              std::uint32_t Rop, const Dib* D, std::int32_t CXSrc, std::int32_t CYSrc)
{
    EmfRec R(Type);
    R.Box(Bounds.Left, Bounds.Top, Bounds.Right, Bounds.Bottom).I32(Bounds.Left).I32(Bounds.Top).I32(CX).I32(CY);
    R.U32(Rop).I32(0).I32(0);
    R.F32(1).F32(0).F32(0).F32(1).F32(0).F32(0);  // source transform: identity
    R.U32(0xFFFFFF).U32(0);
    const std::uint32_t Fixed = Type == vlx::EMR_BITBLT ? 100 : 108;
    const auto CbBmi = D ? static_cast<std::uint32_t>(D->Info.size()) : 0u;
    const auto CbBits = D ? static_cast<std::uint32_t>(D->Bits.size()) : 0u;
    R.U32(D ? Fixed : 0).U32(CbBmi).U32(D ? Fixed + CbBmi : 0).U32(CbBits);
    if (Type != vlx::EMR_BITBLT)
        R.I32(CXSrc).I32(CYSrc);
    if (D)
        R.Bytes(D->Info).Bytes(D->Bits);
    return R.Done();
}

std::vector<std::uint8_t> SetDIBitsToDevice(vlx::TRect Bounds, std::int32_t CX, std::int32_t CY, const Dib& D,
                                            std::uint32_t StartScan, std::int32_t Scans)
{
    EmfRec R(vlx::EMR_SETDIBITSTODEVICE);
    R.Box(Bounds.Left, Bounds.Top, Bounds.Right, Bounds.Bottom).I32(Bounds.Left).I32(Bounds.Top).I32(0).I32(0);
    R.I32(CX).I32(CY);
    const auto CbBmi = static_cast<std::uint32_t>(D.Info.size());
    std::int32_t W, H;
    std::uint16_t BitCount;
    std::memcpy(&W, D.Info.data() + 4, 4);
    std::memcpy(&H, D.Info.data() + 8, 4);
    std::memcpy(&BitCount, D.Info.data() + 14, 2);
    const std::size_t Stride = (static_cast<std::size_t>(W) * BitCount + 31) / 32 * 4;
    const std::uint32_t N = Scans < 0 ? static_cast<std::uint32_t>(CY) : static_cast<std::uint32_t>(Scans);
    // The band's scan lines, bottom-up rows StartScan and up, as far as the DIB has them.
    const std::size_t From = std::min(D.Bits.size(), Stride * StartScan);
    const std::size_t To = std::min(D.Bits.size(), Stride * (std::size_t(StartScan) + N));
    const std::vector<std::uint8_t> Bits(D.Bits.begin() + static_cast<std::ptrdiff_t>(From),
                                         D.Bits.begin() + static_cast<std::ptrdiff_t>(To));
    R.U32(76).U32(CbBmi).U32(76 + CbBmi).U32(static_cast<std::uint32_t>(Bits.size())).U32(0).U32(StartScan);
    R.U32(N);
    R.Bytes(D.Info).Bytes(Bits);
    return R.Done();
}

}  // namespace vlxtest
