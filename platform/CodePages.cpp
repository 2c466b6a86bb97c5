#include "CodePages.h"

#include <cerrno>
#include <iconv.h>
#include <memory>

#include "Classes.h"
#include "CodePageTables.h"

namespace vlx {

namespace {

const codepages::SingleBytePage* SingleByte(unsigned CodePage)
{
    if (CodePage == 0)
        CodePage = CP_ACP;
    for (const auto& P : codepages::kSingleBytePages)
        if (P.CodePage == CodePage)
            return &P;
    return nullptr;
}

struct IconvCloser {
    void operator()(void* H) const { iconv_close(static_cast<iconv_t>(H)); }
};
using IconvHandle = std::unique_ptr<void, IconvCloser>;

IconvHandle OpenIconv(const char* To, const char* From)
{
    iconv_t H = iconv_open(To, From);
    if (H == reinterpret_cast<iconv_t>(-1))
        throw EConvertError(std::string("No conversion between ") + From + " and " + To);
    return IconvHandle(H);
}

std::string IconvName(unsigned CodePage) { return "CP" + std::to_string(CodePage); }

// Runs iconv over the whole input; an unconvertible input unit is replaced and skipped.
std::string RunIconv(iconv_t H, const std::string& In, std::size_t InUnit, const std::string& Replacement)
{
    std::string Out;
    char Buf[4096];
    char* InPtr = const_cast<char*>(In.data());
    std::size_t InLeft = In.size();
    while (InLeft > 0) {
        char* OutPtr = Buf;
        std::size_t OutLeft = sizeof Buf;
        const std::size_t R = iconv(H, &InPtr, &InLeft, &OutPtr, &OutLeft);
        Out.append(Buf, static_cast<std::size_t>(OutPtr - Buf));
        if (R == static_cast<std::size_t>(-1)) {
            if (errno == E2BIG)
                continue;
            // EILSEQ or EINVAL: skip one unit of input.
            const std::size_t Skip = std::min(InUnit, InLeft);
            InPtr += Skip;
            InLeft -= Skip;
            Out += Replacement;
            iconv(H, nullptr, nullptr, nullptr, nullptr);
        }
    }
    return Out;
}

}  // namespace

std::u16string MultiByteToWide(unsigned CodePage, const std::string& Text)
{
    if (const auto* Page = SingleByte(CodePage)) {
        std::u16string R;
        R.reserve(Text.size());
        for (unsigned char C : Text) {
            const char16_t U = C < 0x80 ? C : Page->High[C - 0x80];
            R += U ? U : static_cast<char16_t>(0xFFFD);
        }
        return R;
    }
    auto H = OpenIconv("UTF-16LE", IconvName(CodePage).c_str());
    const std::string Bytes = RunIconv(static_cast<iconv_t>(H.get()), Text, 1, std::string("\xFD\xFF", 2));
    std::u16string R(Bytes.size() / 2, u'\0');
    for (std::size_t I = 0; I < R.size(); ++I)
        R[I] = static_cast<char16_t>(static_cast<unsigned char>(Bytes[2 * I]) |
                                     (static_cast<unsigned char>(Bytes[2 * I + 1]) << 8));
    return R;
}

std::string WideToMultiByte(unsigned CodePage, const std::u16string& Text, char DefaultChar)
{
    if (const auto* Page = SingleByte(CodePage)) {
        std::string R;
        R.reserve(Text.size());
        for (char16_t C : Text) {
            if (C < 0x80) {
                R += static_cast<char>(C);
                continue;
            }
            char Out = DefaultChar;
            for (int I = 0; I < 128; ++I)
                if (Page->High[I] == C) {
                    Out = static_cast<char>(0x80 + I);
                    break;
                }
            R += Out;
        }
        return R;
    }
    std::string In;
    In.reserve(Text.size() * 2);
    for (char16_t C : Text) {
        In += static_cast<char>(C & 0xFF);
        In += static_cast<char>(C >> 8);
    }
    auto H = OpenIconv(IconvName(CodePage).c_str(), "UTF-16LE");
    return RunIconv(static_cast<iconv_t>(H.get()), In, 2, std::string(1, DefaultChar));
}

bool IsDBCSLeadByte(unsigned CodePage, std::uint8_t Byte)
{
    switch (CodePage) {
    case 932: return (Byte >= 0x81 && Byte <= 0x9F) || (Byte >= 0xE0 && Byte <= 0xFC);
    case 936:
    case 949:
    case 950: return Byte >= 0x81 && Byte <= 0xFE;
    default: return false;
    }
}

unsigned CodePageOfCharset(int Charset)
{
    switch (Charset) {
    case 128: return 932;   // SHIFTJIS_CHARSET
    case 129: return 949;   // HANGEUL_CHARSET
    case 134: return 936;   // GB2312_CHARSET
    case 136: return 950;   // CHINESEBIG5_CHARSET
    case 161: return 1253;  // GREEK_CHARSET
    case 162: return 1254;  // TURKISH_CHARSET
    case 177: return 1255;  // HEBREW_CHARSET
    case 178: return 1256;  // ARABIC_CHARSET
    case 186: return 1257;  // BALTIC_CHARSET
    case 204: return 1251;  // RUSSIAN_CHARSET
    case 222: return 874;   // THAI_CHARSET
    case 238: return 1250;  // EASTEUROPE_CHARSET
    case 163: return 1258;  // VIETNAMESE_CHARSET
    default: return 1252;   // ANSI_CHARSET, DEFAULT_CHARSET and the rest
    }
}

}  // namespace vlx
