#include "VLXBarcode.h"

#include "SysUtils.h"

#include <cmath>
#include <limits>

namespace vlx {

namespace {

struct TBCdata {
    const char* Name;
    bool num;
};

constexpr int BarcodeTypeCount = 23;

constexpr TBCdata BCdata[BarcodeTypeCount] = {
    {"2_5_interleaved", true}, {"2_5_industrial", true}, {"2_5_matrix", true},
    {"Code39", false},         {"Code39 Extended", false}, {"Code128A", false},
    {"Code128B", false},       {"Code128C", true},        {"Code93", false},
    {"Code93 Extended", false}, {"MSI", true},            {"PostNet", true},
    {"Codebar", false},        {"EAN8", true},            {"EAN13", true},
    {"UPC_A", true},           {"UPC_E0", true},          {"UPC_E1", true},
    {"UPC Supp2", true},       {"UPC Supp5", true},       {"EAN128A", false},
    {"EAN128B", false},        {"EAN128C", true},
};

// EAN/UPC number sets A (L), B (G) and C (R), indexed by the digit.
constexpr const char* tabelle_EAN_A[10] = {"2605", "1615", "1516", "0805", "0526",
                                           "0625", "0508", "0706", "0607", "2506"};
constexpr const char* tabelle_EAN_B[10] = {"0517", "0616", "1606", "0535", "1705",
                                           "0715", "3505", "1525", "2515", "1507"};
constexpr const char* tabelle_EAN_C[10] = {"7150", "6160", "6061", "5350", "5071",
                                           "5170", "5053", "5251", "5152", "7051"};

// EAN-13: parity of digits 2..7 by the first digit ('A' = L, 'B' = G).
constexpr const char* tabelle_ParityEAN13[10] = {"AAAAAA", "AABABB", "AABBAB", "AABBBA",
                                                 "ABAABB", "ABBAAB", "ABBBAA", "ABABAB",
                                                 "ABABBA", "ABBABA"};

// UPC-E (number system 0) parity by the check digit; letters 2..6 also give the 5-digit
// add-on's parity.
constexpr const char* tabelle_UPC_E0[10] = {"EEEooo", "EEoEoo", "EEooEo", "EEoooE", "EoEEoo",
                                            "EooEEo", "EoooEE", "EoEoEo", "EoEooE", "EooEoE"};

// 2 of 5: the five elements of each digit, '1' wide.
constexpr const char* tabelle_2_5[10] = {"00110", "10001", "01001", "11000", "00101",
                                         "10100", "01100", "00011", "10010", "01010"};

struct TCode39 {
    char c;
    char data[10];
    std::int8_t chk;
};

constexpr TCode39 tabelle_39[44] = {
    {'0', "505160605", 0},  {'1', "605150506", 1},  {'2', "506150506", 2},
    {'3', "606150505", 3},  {'4', "505160506", 4},  {'5', "605160505", 5},
    {'6', "506160505", 6},  {'7', "505150606", 7},  {'8', "605150605", 8},
    {'9', "506150605", 9},  {'A', "605051506", 10}, {'B', "506051506", 11},
    {'C', "606051505", 12}, {'D', "505061506", 13}, {'E', "605061505", 14},
    {'F', "506061505", 15}, {'G', "505051606", 16}, {'H', "605051605", 17},
    {'I', "506051605", 18}, {'J', "505061605", 19}, {'K', "605050516", 20},
    {'L', "506050516", 21}, {'M', "606050515", 22}, {'N', "505060516", 23},
    {'O', "605060515", 24}, {'P', "506060515", 25}, {'Q', "505050616", 26},
    {'R', "605050615", 27}, {'S', "506050615", 28}, {'T', "505060615", 29},
    {'U', "615050506", 30}, {'V', "516050506", 31}, {'W', "616050505", 32},
    {'X', "515060506", 33}, {'Y', "615060505", 34}, {'Z', "516060505", 35},
    {'-', "515050606", 36}, {'.', "615050605", 37}, {' ', "516050605", 38},
    {'*', "515060605", 0},  {'$', "515151505", 39}, {'/', "515150515", 40},
    {'+', "515051515", 41}, {'%', "505151515", 42},
};

// Code 128 symbol patterns (module widths, bar first) by value; 103..105 are the starts.
constexpr const char* tabelle_128[106] = {
    "212222", "222122", "222221", "121223", "121322", "131222", "122213", "122312", "132212",
    "221213", "221312", "231212", "112232", "122132", "122231", "113222", "123122", "123221",
    "223211", "221132", "221231", "213212", "223112", "312131", "311222", "321122", "321221",
    "312212", "322112", "322211", "212123", "212321", "232121", "111323", "131123", "131321",
    "112313", "132113", "132311", "211313", "231113", "231311", "112133", "112331", "132131",
    "113123", "113321", "133121", "313121", "211331", "231131", "213113", "213311", "213131",
    "311123", "311321", "331121", "312113", "312311", "332111", "314111", "221411", "431111",
    "111224", "111422", "121124", "121421", "141122", "141221", "112214", "112412", "122114",
    "122411", "142112", "142211", "241211", "221114", "413111", "241112", "134111", "111242",
    "121142", "121241", "114212", "124112", "124211", "411212", "421112", "421211", "212141",
    "214121", "412121", "111143", "111341", "131141", "114113", "114311", "411113", "411311",
    "113141", "114131", "311141", "411131", "211412", "211214", "211232",
};
constexpr int Code128StartA = 103;
constexpr int Code128FNC1 = 102;
constexpr const char* Code128Stop = "2331112";

struct TCode93 {
    char c;
    char data[7];
};

// Values 43..46 are the shifts ($), (%), (/) and (+), written '[', ']', '{' and '}'.
constexpr TCode93 tabelle_93[47] = {
    {'0', "131112"}, {'1', "111213"}, {'2', "111312"}, {'3', "111411"}, {'4', "121113"},
    {'5', "121212"}, {'6', "121311"}, {'7', "111114"}, {'8', "131211"}, {'9', "141111"},
    {'A', "211113"}, {'B', "211212"}, {'C', "211311"}, {'D', "221112"}, {'E', "221211"},
    {'F', "231111"}, {'G', "112113"}, {'H', "112212"}, {'I', "112311"}, {'J', "122112"},
    {'K', "132111"}, {'L', "111123"}, {'M', "111222"}, {'N', "111321"}, {'O', "121122"},
    {'P', "131121"}, {'Q', "212112"}, {'R', "212211"}, {'S', "211122"}, {'T', "211221"},
    {'U', "221121"}, {'V', "222111"}, {'W', "112122"}, {'X', "112221"}, {'Y', "122121"},
    {'Z', "123111"}, {'-', "121131"}, {'.', "311112"}, {' ', "311211"}, {'$', "321111"},
    {'/', "112131"}, {'+', "113121"}, {'%', "211131"}, {'[', "121221"}, {']', "312111"},
    {'{', "311121"}, {'}', "122211"},
};

struct TCodabar {
    char c;
    char data[8];
};

constexpr TCodabar tabelle_cb[20] = {
    {'1', "5050615"}, {'2', "5051506"}, {'3', "6150505"}, {'4', "5060515"}, {'5', "6050515"},
    {'6', "5150506"}, {'7', "5150605"}, {'8', "5160505"}, {'9', "6051505"}, {'0', "5050516"},
    {'-', "5051605"}, {'$', "5061505"}, {':', "6050606"}, {'/', "6060506"}, {'.', "6060605"},
    {'+', "5060606"}, {'A', "5061515"}, {'B', "5151506"}, {'C', "5051516"}, {'D', "5051615"},
};

// MSI: the four bits of the digit, 0 = "51", 1 = "60".
constexpr const char* tabelle_MSI[10] = {"51515151", "51515160", "51516051", "51516060",
                                         "51605151", "51605160", "51606051", "51606060",
                                         "60515151", "60515160"};

// PostNet: five bars of weights 7, 4, 2, 1, 0, each followed by a space.
constexpr const char* tabelle_PostNet[10] = {"5151A1A1A1", "A1A1A15151", "A1A151A151",
                                             "A1A15151A1", "A151A1A151", "A151A151A1",
                                             "A15151A1A1", "51A1A1A151", "51A1A151A1",
                                             "51A151A1A1"};

// Full-ASCII mapping onto Code 39 characters, by character code. Code 93 uses the same
// mapping with its four shift characters in place of '$', '%', '/' and '+'.
std::string FullAscii39(unsigned char Ch)
{
    auto Pair = [](char Shift, int Letter) { return std::string{Shift, static_cast<char>('A' + Letter)}; };
    if (Ch == 0) return "%U";
    if (Ch <= 26) return Pair('$', Ch - 1);
    if (Ch <= 31) return Pair('%', Ch - 27);
    if (Ch == 32) return " ";
    if (Ch <= 47) return Pair('/', Ch - 33);
    if (Ch <= 57) return std::string(1, static_cast<char>(Ch));
    if (Ch == 58) return "/Z";
    if (Ch <= 63) return Pair('%', Ch - 59 + 5);
    if (Ch == 64) return "%V";
    if (Ch <= 90) return std::string(1, static_cast<char>(Ch));
    if (Ch <= 95) return Pair('%', Ch - 91 + 10);
    if (Ch == 96) return "%W";
    if (Ch <= 122) return Pair('+', Ch - 97);
    return Pair('%', Ch - 123 + 15);
}

std::string FullAscii93(unsigned char Ch)
{
    std::string S = FullAscii39(Ch);
    if (S.size() == 2) {
        switch (S[0]) {
        case '$': S[0] = '['; break;
        case '%': S[0] = ']'; break;
        case '/': S[0] = '{'; break;
        case '+': S[0] = '}'; break;
        default: break;
        }
    }
    return S;
}

// The full-ASCII pairs of T; false when T holds a character above 127, which no pair carries.
bool ToFullAscii(const std::string& T, std::string (*Map)(unsigned char), std::string& S)
{
    S.clear();
    S.reserve(T.size());
    for (unsigned char Ch : T) {
        if (Ch > 127) return false;
        S += Map(Ch);
    }
    return true;
}

// Index of the first record of a character table whose character is Ch, or -1.
template <typename TRecord, std::size_t N>
int FindChar(const TRecord (&Table)[N], char Ch)
{
    for (std::size_t I = 0; I < N; ++I)
        if (Table[I].c == Ch) return static_cast<int>(I);
    return -1;
}

int FindCode39(char Ch) { return FindChar(tabelle_39, Ch); }
int FindCode93(char Ch) { return FindChar(tabelle_93, Ch); }
int FindCodabar(char Ch) { return FindChar(tabelle_cb, Ch); }

// Set A holds the characters 32..95 (values 0..63) and the control characters 0..31 (values
// 64..95), set B the characters 32..127 (values 0..95); -1 for any other.
int FindCode128AB(char Ch, bool SetA)
{
    const int C = static_cast<unsigned char>(Ch);
    if (SetA) return C < 32 ? C + 64 : C <= 95 ? C - 32 : -1;
    return C >= 32 && C <= 127 ? C - 32 : -1;
}

// Set C digit pair; anything but two digits takes the value of "00".
int FindCode128C(char Hi, char Lo)
{
    auto Digit = [](char D) { return D >= '0' && D <= '9'; };
    return Digit(Hi) && Digit(Lo) ? (Hi - '0') * 10 + (Lo - '0') : 0;
}

// Module widths '1'..'4', bar first, into bar-alphabet characters.
std::string WidthsToBars(const std::string& Widths)
{
    std::string S = Widths;
    for (std::size_t I = 0; I < S.size(); ++I)
        S[I] = static_cast<char>(I % 2 == 0 ? S[I] + 4 : S[I] - 1);
    return S;
}

int DigitValue(char Ch)
{
    return static_cast<int>(StrToInt(std::string(1, Ch)));
}

// Add-on check digit over Data without its last character: weights 3 and 9, the rightmost 3.
std::string AddOnCheckSum(const std::string& Data)
{
    const std::string Digits = Data.substr(0, Data.empty() ? 0 : Data.size() - 1);
    int Sum = 0;
    bool Three = true;
    for (auto It = Digits.rbegin(); It != Digits.rend(); ++It) {
        Sum = (Sum + DigitValue(*It) * (Three ? 3 : 9)) % 10;
        Three = !Three;
    }
    return Digits + static_cast<char>('0' + Sum);
}

// Guard, six digits by parity ('E' even = G, 'o' odd = L, or the other way round), end guard.
std::string UpcEBars(const std::string& Six, const char* Parity, bool Inverted)
{
    std::string S = "505";
    for (int I = 0; I < 6; ++I) {
        const bool Even = (Parity[I] == 'E') != Inverted;
        S += (Even ? tabelle_EAN_B : tabelle_EAN_A)[Six[static_cast<std::size_t>(I)] - '0'];
    }
    return S + "050505";
}

// Add-on digits with their parity letters ('E' = G, 'o' = L), separated by "05".
std::string AddOnBars(const std::string& Digits, const char* Parity)
{
    std::string S = "506";
    for (std::size_t I = 0; I < Digits.size(); ++I) {
        if (I > 0) S += "05";
        S += (Parity[I] == 'E' ? tabelle_EAN_B : tabelle_EAN_A)[Digits[I] - '0'];
    }
    return S;
}

// The UPC-A number that a UPC-E number (number system digit and six digits) stands for.
std::string ExpandUpcE(const std::string& N)
{
    const std::string D = N.substr(1, 6);
    std::string Body;
    switch (D[5]) {
    case '0': case '1': case '2': Body = D.substr(0, 2) + D[5] + "0000" + D.substr(2, 3); break;
    case '3': Body = D.substr(0, 3) + "00000" + D.substr(3, 2); break;
    case '4': Body = D.substr(0, 4) + "00000" + D[4]; break;
    default: Body = D.substr(0, 5) + "0000" + D[5]; break;
    }
    return N.substr(0, 1) + Body;
}

bool IsDigits(const std::string& S)
{
    for (char C : S)
        if (C < '0' || C > '9') return false;
    return true;
}

}  // namespace

std::string CheckSumModulo10(const std::string& Data)
{
    int Sum = 0;
    bool Three = true;
    for (auto It = Data.rbegin(); It != Data.rend(); ++It) {
        Sum = (Sum + DigitValue(*It) * (Three ? 3 : 1)) % 10;
        Three = !Three;
    }
    const int Check = Sum == 0 ? 0 : 10 - Sum;
    return Data + static_cast<char>('0' + Check);
}

TVLXBarcode::TVLXBarcode(TComponent* AOwner) : TComponent(AOwner) {}

void TVLXBarcode::DoChange()
{
    if (FOnChange) FOnChange(this);
}

void TVLXBarcode::Fail(const std::string& Format, const std::string& Arg) const
{
    std::string Msg;
    std::string Args[2] = {ClassName(), Arg};
    int Next = 0;
    for (std::size_t I = 0; I < Format.size(); ++I) {
        if (Format[I] == '%' && I + 1 < Format.size() && Format[I + 1] == 's' && Next < 2) {
            Msg += Args[Next++];
            ++I;
        } else {
            Msg += Format[I];
        }
    }
    throw Exception(Msg);
}

template <typename T>
static bool Store(T& Field, const T& Value)
{
    if (Field == Value) return false;
    Field = Value;
    return true;
}

void TVLXBarcode::SetHeight(int Value) { if (Store(FHeight, Value)) DoChange(); }
void TVLXBarcode::SetText(const std::string& Value) { if (Store(FText, Value)) DoChange(); }
void TVLXBarcode::SetTop(int Value) { if (Store(FTop, Value)) DoChange(); }
void TVLXBarcode::SetLeft(int Value) { if (Store(FLeft, Value)) DoChange(); }
void TVLXBarcode::SetTyp(int Value) { if (Store(FTyp, Value)) DoChange(); }
void TVLXBarcode::SetChecksum(bool Value) { if (Store(FCheckSum, Value)) DoChange(); }
void TVLXBarcode::SetShowText(TVLXBarcodeOption Value)
{
    if (Store(FShowText, CheckEnum(Value, bcoBoth, "ShowText"))) DoChange();
}

void TVLXBarcode::SetShowTextPosition(TVLXShowTextPosition Value)
{
    if (Store(FShowTextPosition, CheckEnum(Value, stpBottomCenter, "ShowTextPosition"))) DoChange();
}

void TVLXBarcode::SetModul(int Value)
{
    if (Value < 1 || Value > 49) return;
    FModul = Value;
    DoChange();
}

void TVLXBarcode::SetRatio(double Value)
{
    if (!std::isfinite(Value) || Value < 0) Fail("%s: wrong Ratio");
    if (Store(FRatio, Value)) DoChange();
}

void TVLXBarcode::SetAngle(double Value)
{
    if (!std::isfinite(Value)) Fail("%s: wrong Angle");
    if (Store(FAngle, Value)) DoChange();
}

std::string TVLXBarcode::GetTypText() const
{
    if (FTyp < 0 || FTyp >= BarcodeTypeCount) Fail("%s: wrong BarcodeType");
    return BCdata[FTyp].Name;
}

void TVLXBarcode::MakeModules()
{
    double Lo = 0, Hi = 0;
    switch (FTyp) {
    case bcCode_2_5_interleaved: case bcCode_2_5_industrial: case bcCode39:
    case bcCode39Extended: case bcCodeCodabar: case bcCodeEAN8: case bcCodeEAN13:
    case bcCodeUPC_A: case bcCodeUPC_E0: case bcCodeUPC_E1: case bcCodeUPC_Supp2:
    case bcCodeUPC_Supp5:
        Lo = 2; Hi = 3; break;
    case bcCode_2_5_matrix:
        Lo = 2.25; Hi = 3; break;
    default: break;
    }
    if (Hi > 0) {
        if (FRatio < Lo) SetRatio(Lo);
        else if (FRatio > Hi) SetRatio(Hi);
    }
    // Ratio is finite and not negative here; a wide element beyond this would make the
    // widths and their sum overflow.
    const double Wide = std::nearbyint(FModul * FRatio);
    if (Wide > 32767) Fail("%s: wrong Ratio");
    FModules[0] = FModul;
    FModules[1] = static_cast<int>(Wide);
    FModules[2] = FModules[1] * 3 / 2;
    FModules[3] = FModules[1] * 2;
}

void TVLXBarcode::OneBarProps(char Code, int& Width, TVLXBarLineType& LineType) const
{
    if (Code >= '0' && Code <= '3') {
        Width = FModules[static_cast<std::size_t>(Code - '0')];
        LineType = white;
    } else if (Code >= '5' && Code <= '8') {
        Width = FModules[static_cast<std::size_t>(Code - '5')];
        LineType = black;
    } else if (Code >= 'A' && Code <= 'D') {
        Width = FModules[static_cast<std::size_t>(Code - 'A')];
        LineType = black_half;
    } else {
        Fail("%s: internal Error");
    }
}

std::string TVLXBarcode::DoCheckSumming(const std::string& Data) const
{
    return FCheckSumMethod == csmModulo10 ? CheckSumModulo10(Data) : Data;
}

std::string TVLXBarcode::SetLen(const std::string& Data, std::size_t Len) const
{
    return Data.size() >= Len ? Data : std::string(Len - Data.size(), '0') + Data;
}

void TVLXBarcode::CheckLen(const std::string& Data, std::size_t Len) const
{
    if (Data.size() != Len) FailNamed("Invalid Text len");
}

void TVLXBarcode::FailNamed(const char* What) const
{
    throw Exception(std::string(What) + " (" + GetTypText() + ")");
}

std::string TVLXBarcode::MakeData()
{
    std::string CodeText;
    return MakeData(CodeText);
}

std::string TVLXBarcode::MakeData(std::string& CodeText)
{
    MakeModules();
    if (FTyp < 0 || FTyp >= BarcodeTypeCount) Fail("%s: wrong BarcodeType");
    std::string T = FText;
    if (BCdata[FTyp].num) {
        std::size_t B = 0, E = T.size();
        while (B < E && static_cast<unsigned char>(T[B]) <= 32) ++B;
        while (E > B && static_cast<unsigned char>(T[E - 1]) <= 32) --E;
        T = T.substr(B, E - B);
        if (!IsDigits(T)) throw Exception("Barcode must be numeric");
    }
    std::string Bars;
    switch (FTyp) {
    case bcCode_2_5_interleaved: Bars = Code_2_5_interleaved(T); break;
    case bcCode_2_5_industrial: Bars = Code_2_5_industrial(T); break;
    case bcCode_2_5_matrix: Bars = Code_2_5_matrix(T); break;
    case bcCode39: Bars = Code_39(T); break;
    case bcCode39Extended: Bars = Code_39Extended(T); break;
    case bcCode93: Bars = Code_93(T, false); break;
    case bcCode93Extended: Bars = Code_93Extended(T); break;
    case bcCodeMSI: Bars = Code_MSI(T); break;
    case bcCodePostNet: Bars = Code_PostNet(T); break;
    case bcCodeCodabar: Bars = Code_Codabar(T); break;
    case bcCodeEAN8: Bars = Code_EAN8(T); break;
    case bcCodeEAN13: Bars = Code_EAN13(T); break;
    case bcCodeUPC_A: Bars = Code_UPC_A(T); break;
    case bcCodeUPC_E0: Bars = Code_UPC_E(T, false); break;
    case bcCodeUPC_E1: Bars = Code_UPC_E(T, true); break;
    case bcCodeUPC_Supp2: Bars = Code_Supp2(T); break;
    case bcCodeUPC_Supp5: Bars = Code_Supp5(T); break;
    default: Bars = Code_128(T); break;
    }
    CodeText = T;
    return Bars;
}

int TVLXBarcode::Width() { return static_cast<int>(BarsWidth(MakeData())); }

std::int64_t TVLXBarcode::BarsWidth(const std::string& Bars) const
{
    std::int64_t Sum = 0;
    for (char C : Bars) {
        int W = 0;
        TVLXBarLineType L = white;
        OneBarProps(C, W, L);
        Sum += W;
    }
    if (Sum > std::numeric_limits<int>::max()) Fail("%s: Barcode too wide");
    return Sum;
}

void TVLXBarcode::SetWidth(int Value)
{
    const int W = Width();
    if (W <= 0) return;
    const std::int64_t M = static_cast<std::int64_t>(FModul) * Value / W;
    if (M >= 1 && M <= 49) SetModul(static_cast<int>(M));
}

std::string TVLXBarcode::Code_2_5_interleaved(std::string& T) const
{
    // Digits go in pairs: an odd count gets the usual leading zero, which is shown too.
    if (T.size() % 2 != 0) T = "0" + T;
    std::string S = "5050";
    for (std::size_t I = 0; I + 1 < T.size(); I += 2) {
        const char* A = tabelle_2_5[T[I] - '0'];
        const char* B = tabelle_2_5[T[I + 1] - '0'];
        for (int K = 0; K < 5; ++K) {
            S += A[K] == '1' ? '6' : '5';
            S += B[K] == '1' ? '1' : '0';
        }
    }
    return S + "605";
}

std::string TVLXBarcode::Code_2_5_industrial(const std::string& T) const
{
    std::string S = "606050";
    for (char D : T)
        for (int K = 0; K < 5; ++K) S += tabelle_2_5[D - '0'][K] == '1' ? "60" : "50";
    return S + "605060";
}

std::string TVLXBarcode::Code_2_5_matrix(const std::string& T) const
{
    std::string S = "705050";
    for (char D : T) {
        const char* W = tabelle_2_5[D - '0'];
        for (int K = 0; K < 5; ++K) {
            if (K % 2 == 0) S += W[K] == '1' ? '6' : '5';
            else S += W[K] == '1' ? '1' : '0';
        }
        S += '0';
    }
    return S + "70505";
}

std::string TVLXBarcode::Code_39(std::string& T) const
{
    const char* Star = tabelle_39[FindCode39('*')].data;
    std::string S = std::string(Star) + "0";
    S.reserve(10 * T.size() + 30);
    int Sum = 0;
    for (char C : T) {
        // '*' frames the symbol: inside it, it would end the data there.
        const int I = C == '*' ? -1 : FindCode39(C);
        if (I < 0) Fail("%s:Code39 bad Data <%s>", FText);
        S += tabelle_39[I].data;
        S += '0';
        Sum = (Sum + tabelle_39[I].chk) % 43;
    }
    if (FCheckSum) {
        for (const auto& R : tabelle_39)
            if (R.chk == Sum) {
                S += R.data;
                S += '0';
                // The check character is read with the data, so it is shown with it.
                T += R.c;
                break;
            }
    }
    return S + Star;
}

std::string TVLXBarcode::Code_39Extended(std::string& T) const
{
    std::string Ascii;
    if (!ToFullAscii(T, FullAscii39, Ascii)) Fail("%s:Code39 bad Data <%s>", FText);
    const std::size_t Pairs = Ascii.size();
    const std::string Bars = Code_39(Ascii);
    if (Ascii.size() > Pairs) T += Ascii.back();  // the check character
    return Bars;
}

std::string TVLXBarcode::Code_128(std::string& T) const
{
    int Start = 0;
    switch (FTyp) {
    case bcCode128A: case bcCodeEAN128A: Start = Code128StartA; break;
    case bcCode128B: case bcCodeEAN128B: Start = Code128StartA + 1; break;
    case bcCode128C: case bcCodeEAN128C: Start = Code128StartA + 2; break;
    default: Fail("%s: wrong BarcodeType in Code_128");
    }
    std::string W = tabelle_128[Start];
    W.reserve(6 * T.size() + 40);
    // The weighted sum is kept modulo 103 as it grows, so that no length can overflow it.
    int Sum = Start;
    int Weight = 1;
    auto Add = [&](int Value) {
        W += tabelle_128[Value];
        Sum = (Sum + Value * Weight) % 103;
        Weight = Weight == 102 ? 0 : Weight + 1;
    };
    if (FTyp >= bcCodeEAN128A) {
        Add(Code128FNC1);
        if (FCheckSum) T = DoCheckSumming(T);
    }
    if (FTyp == bcCode128C || FTyp == bcCodeEAN128C) {
        if (T.size() % 2 != 0) T = "0" + T;
        for (std::size_t I = 0; I < T.size(); I += 2) Add(FindCode128C(T[I], T[I + 1]));
    } else {
        const bool SetA = FTyp == bcCode128A || FTyp == bcCodeEAN128A;
        for (char C : T) {
            const int Value = FindCode128AB(C, SetA);
            if (Value < 0) Fail("%s:Code128 bad Data <%s>", FText);
            Add(Value);
        }
    }
    W += tabelle_128[Sum];
    W += Code128Stop;
    return WidthsToBars(W);
}

// Shifts: the data comes from the full-ASCII pairs, which may hold the four shift characters.
std::string TVLXBarcode::Code_93(const std::string& T, bool Shifts) const
{
    constexpr int FirstShift = 43;
    std::string W = "111141";
    W.reserve(6 * T.size() + 30);
    std::vector<int> Values;
    Values.reserve(T.size());
    for (char C : T) {
        const int I = FindCode93(C);
        if (I < 0 || (I >= FirstShift && !Shifts)) Fail("%s:Code93 bad Data <%s>", FText);
        W += tabelle_93[I].data;
        Values.push_back(I);
    }
    // Both sums are kept modulo 47 as they grow.
    int C = 0, K = 0, WC = 1, WK = 2;
    for (auto It = Values.rbegin(); It != Values.rend(); ++It) {
        C = (C + *It * WC) % 47;
        K = (K + *It * WK) % 47;
        WC = WC == 20 ? 1 : WC + 1;
        WK = WK == 15 ? 1 : WK + 1;
    }
    K = (K + C) % 47;
    W += tabelle_93[C].data;
    W += tabelle_93[K].data;
    W += "1111411";
    return WidthsToBars(W);
}

std::string TVLXBarcode::Code_93Extended(const std::string& T) const
{
    std::string Ascii;
    if (!ToFullAscii(T, FullAscii93, Ascii)) Fail("%s:Code93 bad Data <%s>", FText);
    return Code_93(Ascii, true);
}

std::string TVLXBarcode::Code_MSI(const std::string& T) const
{
    // The digits at odd places from the right count doubled, as the digit sum of the doubled
    // number they form; doubling digit by digit gives the same sum without any overflow.
    std::string S = "60";
    int Total = 0;
    for (std::size_t I = 0; I < T.size(); ++I) {
        const int D = T[I] - '0';
        S += tabelle_MSI[D];
        const bool Doubled = (T.size() - I) % 2 == 1;
        Total = (Total + (Doubled ? (2 * D) / 10 + (2 * D) % 10 : D)) % 10;
    }
    const int Check = Total == 0 ? 0 : 10 - Total;
    return S + tabelle_MSI[Check] + "515";
}

std::string TVLXBarcode::Code_PostNet(const std::string& T) const
{
    std::string S = "51";
    for (char D : T) S += tabelle_PostNet[D - '0'];
    return S + "5";
}

std::string TVLXBarcode::Code_Codabar(const std::string& T) const
{
    // A to D are the start and stop characters: inside the data they would end it.
    constexpr int FirstStartStop = 16;
    std::string S = std::string(tabelle_cb[FindCodabar('A')].data) + "0";
    for (char C : T) {
        const int I = FindCodabar(C);
        if (I < 0 || I >= FirstStartStop) Fail("%s:Codabar bad Data <%s>", FText);
        S += std::string(tabelle_cb[I].data) + "0";
    }
    return S + tabelle_cb[FindCodabar('B')].data;
}

std::string TVLXBarcode::Code_EAN8(std::string& T) const
{
    if (FCheckSum) {
        const std::string P = SetLen(T, 7);
        T = DoCheckSumming(P.substr(P.size() - 7));
    } else {
        T = SetLen(T, 8);
    }
    CheckLen(T, 8);
    std::string S = "505";
    for (int I = 0; I < 4; ++I) S += tabelle_EAN_A[T[static_cast<std::size_t>(I)] - '0'];
    S += "05050";
    for (int I = 4; I < 8; ++I) S += tabelle_EAN_C[T[static_cast<std::size_t>(I)] - '0'];
    return S + "505";
}

std::string TVLXBarcode::Code_EAN13(std::string& T) const
{
    T = FCheckSum ? DoCheckSumming(SetLen(T, 12)) : SetLen(T, 13);
    CheckLen(T, 13);
    const char* Parity = tabelle_ParityEAN13[T[0] - '0'];
    std::string S = "505";
    for (int I = 1; I < 7; ++I)
        S += (Parity[I - 1] == 'A' ? tabelle_EAN_A : tabelle_EAN_B)[T[static_cast<std::size_t>(I)] - '0'];
    S += "05050";
    for (int I = 7; I < 13; ++I) S += tabelle_EAN_C[T[static_cast<std::size_t>(I)] - '0'];
    return S + "505";
}

std::string TVLXBarcode::Code_UPC_A(std::string& T) const
{
    // Eleven digits are padded as eleven, so that the check digit follows them; of twelve the
    // last is replaced by the computed one.
    T = SetLen(T, FCheckSum ? 11 : 12);
    if (FCheckSum && T.size() <= 12) T = DoCheckSumming(T.substr(0, 11));
    CheckLen(T, 12);
    std::string S = "505";
    for (int I = 0; I < 6; ++I) S += tabelle_EAN_A[T[static_cast<std::size_t>(I)] - '0'];
    S += "05050";
    for (int I = 6; I < 12; ++I) S += tabelle_EAN_C[T[static_cast<std::size_t>(I)] - '0'];
    return S + "505";
}

// The text is the number system digit and the six digits, optionally followed by the check
// digit; six digits or fewer get the number system of the symbology in front. The check digit
// is that of the UPC-A number the code stands for; with csmNone it must be given as the
// eighth digit.
std::string TVLXBarcode::Code_UPC_E(std::string& T, bool NumberSystem1) const
{
    const char System = NumberSystem1 ? '1' : '0';
    if (T.size() <= 6) T = System + SetLen(T, 6);
    if (T.size() > 8 || (T.size() == 7 && FCheckSumMethod == csmNone)) FailNamed("Invalid Text len");
    if (T[0] != System) FailNamed("Invalid number system");
    const std::string Number = T.substr(0, 7);
    const std::string Full = FCheckSumMethod == csmModulo10 ? CheckSumModulo10(ExpandUpcE(Number))
                                                             : ExpandUpcE(Number) + T[7];
    const char Check = Full.back();
    // The parity rows are those of number system 0; number system 1 takes them inverted.
    const std::string Bars = UpcEBars(Number.substr(1), tabelle_UPC_E0[Check - '0'], NumberSystem1);
    T = FCheckSum ? Number + Check : Number;
    return Bars;
}

std::string TVLXBarcode::Code_Supp5(std::string& T) const
{
    T = SetLen(T, 5);
    const std::string D = AddOnCheckSum(T.substr(0, 5) + "0");
    if (FCheckSum) T = D;
    return AddOnBars(D.substr(0, 5), tabelle_UPC_E0[D[5] - '0'] + 1);
}

std::string TVLXBarcode::Code_Supp2(std::string& T) const
{
    static constexpr const char* Parity[4] = {"oo", "oE", "Eo", "EE"};
    T = SetLen(T, 2);
    const std::string Two = T.substr(0, 2);
    const std::string D = AddOnCheckSum(Two + "0");
    if (FCheckSum) T = D;
    return AddOnBars(Two, Parity[((Two[0] - '0') * 10 + (Two[1] - '0')) % 4]);
}

}  // namespace vlx
