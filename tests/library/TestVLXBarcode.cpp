// Encoding of the 23 symbologies into bar-alphabet strings, their check digits and failures.
#include "VLXBarcode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vlx;

namespace {

std::string WithoutSpaces(std::string S)
{
    std::erase(S, ' ');
    return S;
}

struct GoldenCase {
    TVLXBarcodeType Typ;
    const char* Text;
    bool Checksum;
    const char* Bars;      // element string, spaces between the symbols for reading only
    const char* CodeText;  // text as encoded
};

// Derived from the published character patterns of each symbology; the check digits of
// EAN-13 590123412345, EAN-8 9638507, UPC-A 03600029145, UPC-E 0425261, Code 93 TEST93
// ("+6"), MSI 1234 and the add-on 52495 are the published ones.
const GoldenCase Goldens[] = {
        {bcCode_2_5_interleaved, "12345", false, "5050 5150606051 5161505060 5150615060 605", "012345"},
        {bcCode_2_5_interleaved, "1234", false, "5050 6051505061 6060515051 605", "1234"},
        {bcCode_2_5_industrial, "12", false, "606050 6050505060 5060505060 605060", "12"},
        {bcCode_2_5_matrix, "19", false, "705050 605060 515150 70505", "19"},
        {bcCodeCodabar, "1-", false, "5061515 0 5050615 0 5051605 0 5151506", "1-"},
        {bcCodeMSI, "1234", false, "60 51515160 51516051 51516060 51605151 51605151 515", "1234"},
        {bcCodeMSI, "135", false, "60 51515160 51516060 51605160 51605151 515", "135"},
        {bcCodePostNet, "0", false, "51 5151A1A1A1 5", "0"},
        {bcCodePostNet, "19", false, "51 A1A1A15151 51A151A1A1 5", "19"},
        {bcCodeEAN8, "9638507", true, "505 2506 0508 0805 0607 05050 5170 7150 5251 5071 505", "96385074"},
        {bcCodeEAN8, "123456789", true, "505 0805 0526 0625 0508 05050 5251 5152 7051 7150 505", "34567890"},
        {bcCodeEAN13, "590123412345", true, "505 2506 0517 0616 1516 0805 1705 05050 6160 6061 5350 5071 5170 5251 505", "5901234123457"},
        {bcCodeEAN13, " 4006381333931 ", false, "505 2605 0517 0508 0805 2515 0616 05050 5350 5350 5350 7051 5350 6160 505", "4006381333931"},
        {bcCodeUPC_A, "03600029145", true, "505 2605 0805 0508 2605 2605 2605 05050 6061 7051 6160 5071 5170 6061 505", "036000291452"},
        {bcCodeUPC_A, "036000291452", false, "505 2605 0805 0508 2605 2605 2605 05050 6061 7051 6160 5071 5170 6061 505", "036000291452"},
        {bcCodeUPC_E0, "0425261", true, "505 1705 1516 0715 1606 0508 1615 050505", "04252614"},
        {bcCodeUPC_E0, "425261", false, "505 1705 1516 0715 1606 0508 1615 050505", "0425261"},
        {bcCodeUPC_E1, "1425261", true, "505 0526 1516 0715 1516 3505 0616 050505", "14252611"},
        {bcCodeUPC_Supp5, "52495", true, "506 0715 05 1516 05 1705 05 2506 05 0625", "524951"},
        {bcCodeUPC_Supp2, "34", false, "506 0535 05 0526", "34"},
        {bcCodeUPC_Supp2, "7", true, "506 0517 05 1525", "071"},
        {bcCodeUPC_Supp2, "123", false, "506 1615 05 1516", "123"},
        {bcCode39, "A", true, "515060605 0 605051506 0 605051506 0 515060605", "AA"},
        {bcCode39, "", false, "515060605 0 515060605", ""},
        {bcCode39, "1+", false, "515060605 0 605150506 0 515051515 0 515060605", "1+"},
        {bcCode39Extended, "a", false, "515060605 0 515051515 0 605051506 0 515060605", "a"},
        {bcCode128B, "i", false, "605153 536051 536150 6270506", "i"},
        {bcCode128B, "I", false, "605153 625250 506072 6270506", "I"},
        {bcCode128A, " ", false, "605351 606161 606161 6270506", " "},
        {bcCode128A, "\x01", false, "605351 515063 515063 6270506", "\x01"},  // SOH has the value 65
        {bcCode128C, "123", false, "605171 616061 706070 605270 6270506", "0123"},
        {bcCodeEAN128A, "A", false, "605351 805070 505262 515063 6270506", "A"},
        {bcCodeEAN128C, "12", true, "605171 805070 616061 706070 516350 6270506", "0123"},
        {bcCode93, "TEST93", false, "505080 605160 615150 605061 605160 535050 505350 507060 515250 5050805", "TEST93"},
        {bcCode93Extended, "a", false, "505080 516150 605052 525150 525060 5050805", "a"},
};

std::string Message(const std::function<void()>& F)
{
    try {
        F();
    } catch (const Exception& E) {
        return E.Message();
    }
    return "(no exception)";
}

}  // namespace

TEST(BarcodeEncoding, GoldenElementStrings)
{
    for (const auto& C : Goldens) {
        SCOPED_TRACE(std::to_string(C.Typ) + " <" + C.Text + ">");
        TVLXBarcode Bc(nullptr);
        Bc.SetTyp(C.Typ);
        Bc.SetText(C.Text);
        Bc.SetChecksum(C.Checksum);
        std::string CodeText;
        EXPECT_EQ(Bc.MakeData(CodeText), WithoutSpaces(C.Bars));
        EXPECT_EQ(CodeText, C.CodeText);
    }
}

TEST(BarcodeEncoding, EncodingTwiceGivesTheSameBarsAndLeavesTextAlone)
{
    for (const auto& C : Goldens) {
        SCOPED_TRACE(C.Text);
        TVLXBarcode Bc(nullptr);
        Bc.SetTyp(C.Typ);
        Bc.SetText(C.Text);
        Bc.SetChecksum(C.Checksum);
        std::string First, Second;
        const std::string Bars = Bc.MakeData(First);
        const int Width = Bc.Width();
        EXPECT_EQ(Bc.MakeData(Second), Bars);
        EXPECT_EQ(Second, First);
        EXPECT_EQ(Bc.Text(), C.Text);
        EXPECT_EQ(Bc.Width(), Width);
    }
}

TEST(BarcodeEncoding, MsiCheckDigitOfLongNumbers)
{
    // The check digit is the Luhn digit; the doubled number of a long text does not fit any
    // machine integer.
    const struct {
        const char* Text;
        int Check;
    } Cases[] = {{"7992739871", 3}, {"98765432109876543210987654321098765432109", 9},
                 {"999999999999999999999999999999", 0}};
    const char* Msi[10] = {"51515151", "51515160", "51516051", "51516060", "51605151",
                           "51605160", "51606051", "51606060", "60515151", "60515160"};
    for (const auto& C : Cases) {
        TVLXBarcode Bc(nullptr);
        Bc.SetTyp(bcCodeMSI);
        Bc.SetText(C.Text);
        const std::string S = Bc.MakeData();
        ASSERT_GT(S.size(), 11u);
        EXPECT_EQ(S.substr(S.size() - 11), std::string(Msi[C.Check]) + "515") << C.Text;
    }
}

TEST(BarcodeEncoding, Code128CheckSymbolOfLongTexts)
{
    // One character repeated n times: the check value is start + (FNC1) + v * (sum of the
    // weights) mod 103, which 64-bit arithmetic gives exactly. Its pattern is taken from a
    // one-character Code 128B symbol, so v is chosen to give a check value below 96.
    auto Pattern = [](int Value) {
        TVLXBarcode One(nullptr);
        One.SetTyp(bcCode128B);
        One.SetText(std::string(1, static_cast<char>(32 + Value)));
        return One.MakeData().substr(6, 6);
    };
    const struct {
        TVLXBarcodeType Typ;
        int Start;
    } Types[] = {{bcCode128A, 103}, {bcCode128B, 104}, {bcCode128C, 105},
                 {bcCodeEAN128A, 103}, {bcCodeEAN128B, 104}, {bcCodeEAN128C, 105}};
    for (const auto& T : Types) {
        const bool Ean = T.Typ >= bcCodeEAN128A, SetC = T.Typ == bcCode128C || T.Typ == bcCodeEAN128C;
        for (std::int64_t Length : {6760, 6761, 100000, 100001}) {
            SCOPED_TRACE(std::to_string(T.Typ) + " of " + std::to_string(Length));
            const std::int64_t Symbols = SetC ? (Length + 1) / 2 : Length;
            const std::int64_t First = Ean ? 2 : 1;
            const std::int64_t Weights = Symbols * (2 * First + Symbols - 1) / 2;
            // Set C repeats the pair "0V": an odd length leaves out the first zero, which the
            // encoder puts back.
            bool Checked = false;
            for (int V = 1; V < (SetC ? 10 : 64) && !Checked; ++V) {
                const std::int64_t Check = (T.Start + (Ean ? 102 : 0) + V * Weights) % 103;
                if (Check >= 96) continue;
                std::string Text;
                if (SetC) {
                    for (std::int64_t I = 0; I < Symbols; ++I) Text += {'0', static_cast<char>('0' + V)};
                    Text.erase(0, static_cast<std::size_t>(Length % 2));
                } else {
                    Text.assign(static_cast<std::size_t>(Length), static_cast<char>(32 + V));
                }
                TVLXBarcode Bc(nullptr);
                Bc.SetTyp(T.Typ);
                Bc.SetText(Text);
                const std::string Bars = Bc.MakeData();
                ASSERT_EQ(Bars.size(), static_cast<std::size_t>(6 * (Symbols + (Ean ? 3 : 2)) + 7));
                EXPECT_EQ(Bars.substr(Bars.size() - 13, 6), Pattern(static_cast<int>(Check)));
                EXPECT_GT(Bc.Width(), 0);
                Checked = true;
            }
            EXPECT_TRUE(Checked);
        }
    }
}

TEST(BarcodeEncoding, UpcECheckDigitComesFromTheExpandedNumber)
{
    // Each of the four expansion rules; the UPC-A numbers are 04210000526, 01230000045,
    // 01234000005 and 01234500007.
    const struct {
        const char* Text;
        const char* Expected;
    } Cases[] = {{"0425261", "04252614"}, {"0123453", "01234531"},
                 {"0123454", "01234543"}, {"0123457", "01234572"}};
    for (const auto& C : Cases) {
        TVLXBarcode Bc(nullptr);
        Bc.SetTyp(bcCodeUPC_E0);
        Bc.SetText(C.Text);
        Bc.SetChecksum(true);
        std::string CodeText;
        Bc.MakeData(CodeText);
        EXPECT_EQ(CodeText, C.Expected);
    }
}

TEST(BarcodeEncoding, UpcEWithoutModulo10TakesTheGivenCheckDigit)
{
    TVLXBarcode Bc(nullptr);
    Bc.SetTyp(bcCodeUPC_E0);
    Bc.SetText("04252614");
    const std::string Computed = Bc.MakeData();
    Bc.SetCheckSumMethod(csmNone);
    EXPECT_EQ(Bc.MakeData(), Computed);
    Bc.SetText("0425261");
    EXPECT_EQ(Message([&] { Bc.MakeData(); }), "Invalid Text len (UPC_E0)");
}

TEST(BarcodeModules, RatioLimitsAndWidths)
{
    const struct {
        TVLXBarcodeType Typ;
        int Modul;
        double Ratio;
        double LimitedRatio;
        std::array<int, 4> Modules;
    } Cases[] = {
        {bcCodeEAN13, 1, 2.0, 2.0, {1, 2, 3, 4}},
        {bcCodeEAN13, 1, 5.0, 3.0, {1, 3, 4, 6}},
        {bcCodeEAN13, 1, 1.0, 2.0, {1, 2, 3, 4}},
        {bcCode39, 1, 2.5, 2.5, {1, 2, 3, 4}},      // 2.5 rounds to the even 2
        {bcCode39, 3, 2.5, 2.5, {3, 8, 12, 16}},    // 7.5 rounds to the even 8
        {bcCode_2_5_matrix, 2, 2.0, 2.25, {2, 4, 6, 8}},
        {bcCode_2_5_matrix, 1, 3.5, 3.0, {1, 3, 4, 6}},
        {bcCodeCodabar, 2, 3.2, 3.0, {2, 6, 9, 12}},
        {bcCodeUPC_Supp5, 1, 0.5, 2.0, {1, 2, 3, 4}},
        {bcCode128B, 1, 5.0, 5.0, {1, 5, 7, 10}},
        {bcCode93, 2, 1.0, 1.0, {2, 2, 3, 4}},
        {bcCodeMSI, 1, 0.0, 0.0, {1, 0, 0, 0}},
        {bcCodeEAN128C, 49, 100.0, 100.0, {49, 4900, 7350, 9800}},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(std::to_string(C.Typ) + " " + std::to_string(C.Ratio));
        TVLXBarcode Bc(nullptr);
        Bc.SetTyp(C.Typ);
        Bc.SetModul(C.Modul);
        Bc.SetRatio(C.Ratio);
        int Changes = 0;
        Bc.SetOnChange([&](TComponent* Sender) {
            EXPECT_EQ(Sender, &Bc);
            ++Changes;
        });
        Bc.MakeModules();
        EXPECT_EQ(Bc.Ratio(), C.LimitedRatio);
        EXPECT_EQ(Bc.Modules(), C.Modules);
        EXPECT_EQ(Changes, C.Ratio == C.LimitedRatio ? 0 : 1);
    }
}

TEST(BarcodeModules, OneBarPropsMapsTheBarAlphabet)
{
    TVLXBarcode Bc(nullptr);
    Bc.SetModul(2);
    Bc.SetRatio(3);
    Bc.MakeModules();  // widths 2, 6, 9, 12
    const struct {
        char Code;
        int Width;
        TVLXBarLineType Line;
    } Cases[] = {{'0', 2, white}, {'1', 6, white},      {'2', 9, white},      {'3', 12, white},
                 {'5', 2, black}, {'6', 6, black},      {'7', 9, black},      {'8', 12, black},
                 {'A', 2, black_half}, {'B', 6, black_half}, {'C', 9, black_half}, {'D', 12, black_half}};
    for (const auto& C : Cases) {
        int W = -1;
        TVLXBarLineType L = white;
        Bc.OneBarProps(C.Code, W, L);
        EXPECT_EQ(W, C.Width) << C.Code;
        EXPECT_EQ(L, C.Line) << C.Code;
    }
    for (char Bad : {'4', '9', 'E', 'a', ' ', '\0'}) {
        int W = 0;
        TVLXBarLineType L = white;
        EXPECT_EQ(Message([&] { Bc.OneBarProps(Bad, W, L); }), "TVLXBarcode: internal Error");
    }
}

TEST(BarcodeModules, WidthIsTheSumOfTheElements)
{
    TVLXBarcode Bc(nullptr);  // EAN-13, Modul 1, Ratio 2
    Bc.SetText("5901234123457");
    EXPECT_EQ(Bc.Width(), 95);
    Bc.SetModul(2);
    Bc.SetWidth(2 * Bc.Width());
    EXPECT_EQ(Bc.Modul(), 4);
    Bc.SetWidth(1000 * Bc.Width());  // Modul 4000 is out of range and ignored
    EXPECT_EQ(Bc.Modul(), 4);
    Bc.SetWidth(-Bc.Width());
    EXPECT_EQ(Bc.Modul(), 4);
}

namespace {

class TOtherBarcode : public TVLXBarcode {
public:
    using TVLXBarcode::TVLXBarcode;
    const char* ClassName() const override { return "TOtherBarcode"; }
};

struct MessageCase {
    const char* What;
    std::function<void(TVLXBarcode&)> Setup;
    const char* Expected;
};

}  // namespace

TEST(BarcodeMessages, BadInputRaisesTheSymbologysMessage)
{
    const MessageCase Cases[] = {
        {"Typ above the range", [](TVLXBarcode& B) { B.SetTyp(23); }, "%s: wrong BarcodeType"},
        {"Typ below the range", [](TVLXBarcode& B) { B.SetTyp(-1); }, "%s: wrong BarcodeType"},
        {"non-digit in a numeric code", [](TVLXBarcode& B) { B.SetText("12a4"); },
         "Barcode must be numeric"},
        {"Code 93 lower case",
         [](TVLXBarcode& B) { B.SetTyp(bcCode93); B.SetText("Ab"); }, "%s:Code93 bad Data <Ab>"},
        {"Code 93 shift characters as data",
         [](TVLXBarcode& B) { B.SetTyp(bcCode93); B.SetText("AB[CD"); }, "%s:Code93 bad Data <AB[CD>"},
        {"Code 93 closing shift", [](TVLXBarcode& B) { B.SetTyp(bcCode93); B.SetText("}"); },
         "%s:Code93 bad Data <}>"},
        {"Code 93 Extended above 127",
         [](TVLXBarcode& B) { B.SetTyp(bcCode93Extended); B.SetText("caf\xE9"); },
         "%s:Code93 bad Data <caf\xE9>"},
        {"Code 39 start character as data",
         [](TVLXBarcode& B) { B.SetTyp(bcCode39); B.SetText("AB*CD"); }, "%s:Code39 bad Data <AB*CD>"},
        {"Code 39 lower case", [](TVLXBarcode& B) { B.SetTyp(bcCode39); B.SetText("abc"); },
         "%s:Code39 bad Data <abc>"},
        {"Code 39 Extended above 127",
         [](TVLXBarcode& B) { B.SetTyp(bcCode39Extended); B.SetText("caf\xE9"); B.SetChecksum(true); },
         "%s:Code39 bad Data <caf\xE9>"},
        {"Code 128A lower case", [](TVLXBarcode& B) { B.SetTyp(bcCode128A); B.SetText("abc"); },
         "%s:Code128 bad Data <abc>"},
        {"Code 128B above 127", [](TVLXBarcode& B) { B.SetTyp(bcCode128B); B.SetText("caf\xE9"); },
         "%s:Code128 bad Data <caf\xE9>"},
        {"Code 128B control character", [](TVLXBarcode& B) { B.SetTyp(bcCode128B); B.SetText("a\tb"); },
         "%s:Code128 bad Data <a\tb>"},
        {"EAN-128A lower case", [](TVLXBarcode& B) { B.SetTyp(bcCodeEAN128A); B.SetText("(01)x"); },
         "%s:Code128 bad Data <(01)x>"},
        {"EAN-128B above 127", [](TVLXBarcode& B) { B.SetTyp(bcCodeEAN128B); B.SetText("\x80"); },
         "%s:Code128 bad Data <\x80>"},
        {"Codabar start character as data",
         [](TVLXBarcode& B) { B.SetTyp(bcCodeCodabar); B.SetText("12A34"); }, "%s:Codabar bad Data <12A34>"},
        {"Codabar stop character as data",
         [](TVLXBarcode& B) { B.SetTyp(bcCodeCodabar); B.SetText("D"); }, "%s:Codabar bad Data <D>"},
        {"Codabar letter outside its set",
         [](TVLXBarcode& B) { B.SetTyp(bcCodeCodabar); B.SetText("12E"); },
         "%s:Codabar bad Data <12E>"},
        {"Codabar byte above 127",
         [](TVLXBarcode& B) { B.SetTyp(bcCodeCodabar); B.SetText("1\xC3"); },
         "%s:Codabar bad Data <1\xC3>"},
        {"EAN-8 of nine digits",
         [](TVLXBarcode& B) { B.SetTyp(bcCodeEAN8); B.SetText("123456789"); },
         "Invalid Text len (EAN8)"},
        {"EAN-8 check digit without a method",
         [](TVLXBarcode& B) {
             B.SetTyp(bcCodeEAN8); B.SetText("9638507"); B.SetChecksum(true);
             B.SetCheckSumMethod(csmNone);
         },
         "Invalid Text len (EAN8)"},
        {"EAN-13 of fourteen digits", [](TVLXBarcode& B) { B.SetText("12345678901234"); },
         "Invalid Text len (EAN13)"},
        {"EAN-13 check digit without a method",
         [](TVLXBarcode& B) {
             B.SetText("590123412345"); B.SetChecksum(true); B.SetCheckSumMethod(csmNone);
         },
         "Invalid Text len (EAN13)"},
        {"UPC-A of thirteen digits",
         [](TVLXBarcode& B) { B.SetTyp(bcCodeUPC_A); B.SetText("1234567890123"); },
         "Invalid Text len (UPC_A)"},
        {"UPC-A of thirteen digits with check digit",
         [](TVLXBarcode& B) { B.SetTyp(bcCodeUPC_A); B.SetText("1234567890123"); B.SetChecksum(true); },
         "Invalid Text len (UPC_A)"},
        {"UPC-A check digit without a method",
         [](TVLXBarcode& B) {
             B.SetTyp(bcCodeUPC_A); B.SetText("03600029145"); B.SetChecksum(true);
             B.SetCheckSumMethod(csmNone);
         },
         "Invalid Text len (UPC_A)"},
        {"UPC-E of nine digits",
         [](TVLXBarcode& B) { B.SetTyp(bcCodeUPC_E0); B.SetText("042526140"); },
         "Invalid Text len (UPC_E0)"},
        {"UPC-E0 with number system 1",
         [](TVLXBarcode& B) { B.SetTyp(bcCodeUPC_E0); B.SetText("1425261"); },
         "Invalid number system (UPC_E0)"},
        {"UPC-E1 with number system 0",
         [](TVLXBarcode& B) { B.SetTyp(bcCodeUPC_E1); B.SetText("0425261"); },
         "Invalid number system (UPC_E1)"},
        {"letters reaching the modulo-10 check digit",
         [](TVLXBarcode& B) { B.SetTyp(bcCodeEAN128B); B.SetText("A1"); B.SetChecksum(true); },
         "'A' is not a valid integer value"},
        {"wide module too wide",
         [](TVLXBarcode& B) { B.SetTyp(bcCode128B); B.SetModul(49); B.SetRatio(1000); },
         "%s: wrong Ratio"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.What);
        for (bool Other : {false, true}) {
            TVLXBarcode Plain(nullptr);
            TOtherBarcode Derived(nullptr);
            TVLXBarcode& Bc = Other ? Derived : Plain;
            C.Setup(Bc);
            std::string Expected = C.Expected;
            if (auto P = Expected.find("%s"); P != std::string::npos)
                Expected.replace(P, 2, Other ? "TOtherBarcode" : "TVLXBarcode");
            EXPECT_EQ(Message([&] { Bc.MakeData(); }), Expected);
        }
    }
}

TEST(BarcodeMessages, RatioAndAngleMustBeFinite)
{
    TVLXBarcode Bc(nullptr);
    const double Nan = std::numeric_limits<double>::quiet_NaN();
    const double Inf = std::numeric_limits<double>::infinity();
    for (double Bad : {Nan, Inf, -Inf, -0.5})
        EXPECT_EQ(Message([&] { Bc.SetRatio(Bad); }), "TVLXBarcode: wrong Ratio") << Bad;
    for (double Bad : {Nan, Inf, -Inf})
        EXPECT_EQ(Message([&] { Bc.SetAngle(Bad); }), "TVLXBarcode: wrong Angle") << Bad;
    EXPECT_EQ(Bc.Ratio(), 2.0);
    EXPECT_EQ(Bc.Angle(), 0.0);
    Bc.SetAngle(-90);  // a negative angle turns the other way
    EXPECT_EQ(Bc.Angle(), -90.0);
}

TEST(BarcodeMessages, GetTypTextNamesTheSymbology)
{
    TVLXBarcode Bc(nullptr);
    EXPECT_EQ(Bc.GetTypText(), "EAN13");
    Bc.SetTyp(bcCodeCodabar);
    EXPECT_EQ(Bc.GetTypText(), "Codebar");
    Bc.SetTyp(bcCodeUPC_Supp2);
    EXPECT_EQ(Bc.GetTypText(), "UPC Supp2");
    Bc.SetTyp(23);
    EXPECT_EQ(Message([&] { Bc.GetTypText(); }), "TVLXBarcode: wrong BarcodeType");
}

TEST(BarcodeProperties, SettersFireOnChangeOnlyForNewValues)
{
    TVLXBarcode Bc(nullptr);
    EXPECT_EQ(Bc.Typ(), bcCodeEAN13);
    EXPECT_EQ(Bc.Modul(), 1);
    EXPECT_EQ(Bc.Ratio(), 2.0);
    EXPECT_EQ(Bc.CheckSumMethod(), csmModulo10);
    EXPECT_EQ(Bc.ShowText(), bcoCode);
    EXPECT_EQ(Bc.ShowTextPosition(), stpBottomCenter);
    int Changes = 0;
    Bc.SetOnChange([&](TComponent*) { ++Changes; });
    Bc.SetText("");
    Bc.SetTyp(bcCodeEAN13);
    Bc.SetRatio(2.0);
    EXPECT_EQ(Changes, 0);
    Bc.SetText("1");
    EXPECT_EQ(Changes, 1);
    Bc.SetModul(1);  // accepted values fire even when unchanged
    EXPECT_EQ(Changes, 2);
    Bc.SetModul(0);
    Bc.SetModul(50);
    EXPECT_EQ(Bc.Modul(), 1);
    EXPECT_EQ(Changes, 2);
}
