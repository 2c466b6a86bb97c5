// Linear barcodes: the barcode component and the encoders of its 23 symbologies.
#pragma once

#include "Classes.h"
#include "Graphics.h"
#include "Metafile.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vlx {

// Symbology, the ordinal being the value of TVLXBarcode::Typ().
enum TVLXBarcodeType : std::uint8_t {
    bcCode_2_5_interleaved,
    bcCode_2_5_industrial,
    bcCode_2_5_matrix,
    bcCode39,
    bcCode39Extended,
    bcCode128A,
    bcCode128B,
    bcCode128C,
    bcCode93,
    bcCode93Extended,
    bcCodeMSI,
    bcCodePostNet,
    bcCodeCodabar,
    bcCodeEAN8,
    bcCodeEAN13,
    bcCodeUPC_A,
    bcCodeUPC_E0,
    bcCodeUPC_E1,
    bcCodeUPC_Supp2,
    bcCodeUPC_Supp5,
    bcCodeEAN128A,
    bcCodeEAN128B,
    bcCodeEAN128C,
};

// What an element of the encoded string draws: a space, a full bar or a bar of 2/5 height.
enum TVLXBarLineType : std::uint8_t { white, black, black_half };

enum TVLXCheckSumMethod : std::uint8_t { csmNone, csmModulo10 };

enum TVLXBarcodeOption : std::uint8_t { bcoNone, bcoCode, bcoTyp, bcoBoth };

enum TVLXShowTextPosition : std::uint8_t {
    stpTopLeft,
    stpTopRight,
    stpTopCenter,
    stpBottomLeft,
    stpBottomRight,
    stpBottomCenter,
};

using TNotifyEvent = std::function<void(TComponent* Sender)>;

// The settings of one barcode, its drawing on a canvas and its encoding into bar-alphabet characters:
// '0'..'3' spaces, '5'..'8' full bars and 'A'..'D' half bars of the widths Modules()[0..3].
//
// Encoding never changes the properties except Ratio, which MakeData limits to the range the
// symbology allows (through SetRatio, so OnChange fires). The text to show under the bars
// (trimmed, padded, with its check digit) is handed back by MakeData instead of being stored,
// so encoding twice gives the same result. It is what a scanner reads from the bars: a character
// the symbology cannot carry raises "%s:<symbology> bad Data <text>" instead of being dropped or
// replaced; the extended Code 39 and Code 93 carry ASCII through their full-ASCII pairs, Code
// 128A the control characters too; an odd number of interleaved 2 of 5 digits gets a leading
// zero, and Code 39's optional check character is shown with the text.
//
// UPC-E texts are the number system digit (0 for UPC_E0, 1 for UPC_E1; put in front of six
// digits or fewer) and the six digits, optionally followed by the check digit, which is that
// of the UPC-A number the code stands for and which csmNone takes from the text.
class TVLXBarcode : public TComponent {
public:
    explicit TVLXBarcode(TComponent* AOwner);
    const char* ClassName() const override { return "TVLXBarcode"; }

    int Height() const { return FHeight; }
    void SetHeight(int Value);
    const std::string& Text() const { return FText; }
    void SetText(const std::string& Value);
    int Top() const { return FTop; }
    void SetTop(int Value);
    int Left() const { return FLeft; }
    void SetLeft(int Value);
    // Narrow module width; values outside 1..49 are ignored.
    int Modul() const { return FModul; }
    void SetModul(int Value);
    // Wide-to-narrow ratio; a negative or non-finite value raises "%s: wrong Ratio".
    double Ratio() const { return FRatio; }
    void SetRatio(double Value);
    // Any integer is stored; encoding raises "%s: wrong BarcodeType" outside 0..22.
    int Typ() const { return FTyp; }
    void SetTyp(int Value);
    bool Checksum() const { return FCheckSum; }
    void SetChecksum(bool Value);
    TVLXCheckSumMethod CheckSumMethod() const { return FCheckSumMethod; }
    void SetCheckSumMethod(TVLXCheckSumMethod Value) { FCheckSumMethod = CheckEnum(Value, csmModulo10, "CheckSumMethod"); }
    // Rotation in degrees; a non-finite value raises "%s: wrong Angle".
    double Angle() const { return FAngle; }
    void SetAngle(double Value);
    TVLXBarcodeOption ShowText() const { return FShowText; }
    void SetShowText(TVLXBarcodeOption Value);
    TVLXShowTextPosition ShowTextPosition() const { return FShowTextPosition; }
    void SetShowTextPosition(TVLXShowTextPosition Value);
    const TNotifyEvent& OnChange() const { return FOnChange; }
    void SetOnChange(TNotifyEvent Value) { FOnChange = std::move(Value); }
    // Font of the drawn text; the setter copies Value and always fires OnChange.
    TCanvasFont& ShowTextFont() { return FShowTextFont; }
    const TCanvasFont& ShowTextFont() const { return FShowTextFont; }
    void SetShowTextFont(const TCanvasFont& Value);
    // Colour of the spaces and the text box, and of the bars and the text.
    TColor Color() const { return FColor; }
    void SetColor(TColor Value) { FColor = Value; }
    TColor ColorBar() const { return FColorBar; }
    void SetColorBar(TColor Value) { FColorBar = Value; }
    // Size of the box the barcode covers when turned by Angle (encodes, as Width does).
    int CanvasWidth();
    int CanvasHeight();

    // Copies the settings of another barcode (not ShowTextFont) without firing OnChange;
    // EConvertError for any other component.
    void Assign(const TComponent& Source);
    // The published properties with their streaming defaults (Width is not stored).
    std::vector<TPropertyInfo> PublishedProperties() override;

    // Draws the bars, turned by Angle about the box at (Left, Top), and unless ShowText is
    // bcoNone the text; the canvas's font, pen and brush are put back afterwards. Encoding
    // errors raise before anything is drawn.
    void DrawBarcode(TCanvas& Canvas);
    // Draws the text part alone (not turned); the canvas's font is put back afterwards.
    void DrawText(TCanvas& Canvas);

    // Total width of all elements of the encoded barcode.
    int Width();
    // Scales Modul so that the barcode is about Value wide (ignored when Modul would leave 1..49).
    void SetWidth(int Value);

    // Encodes Text for the current settings. CodeText receives the text as encoded: trimmed
    // for the numeric symbologies, padded to the symbology's length, with the check digit
    // when Checksum adds one. Raises Exception (EConvertError for a non-digit reaching a
    // modulo-10 check digit) on data the symbology cannot carry.
    std::string MakeData();
    std::string MakeData(std::string& CodeText);
    // Width and line type of one bar-alphabet character; "%s: internal Error" for any other.
    void OneBarProps(char Code, int& Width, TVLXBarLineType& LineType) const;
    // Limits Ratio for the symbology and sets the four element widths.
    void MakeModules();
    const std::array<int, 4>& Modules() const { return FModules; }
    // Name of the symbology; "%s: wrong BarcodeType" when Typ is out of range.
    std::string GetTypText() const;

protected:
    virtual void DoChange();

private:
    // The box of Total units in the space colour, then the bars of the encoded string Data.
    void DoLines(const std::string& Data, std::int64_t Total, TCanvas& Canvas);
    // The text part for the text Shown under bars W units wide.
    void DoText(const std::string& Shown, std::int64_t W, TCanvas& Canvas);
    // Total width of the elements of Bars; "%s: Barcode too wide" beyond the Integer range.
    std::int64_t BarsWidth(const std::string& Bars) const;
    [[noreturn]] void Fail(const std::string& Format, const std::string& Arg = std::string()) const;
    // What followed by the symbology's name in parentheses.
    [[noreturn]] void FailNamed(const char* What) const;
    std::string DoCheckSumming(const std::string& Data) const;
    std::string SetLen(const std::string& Data, std::size_t Len) const;
    void CheckLen(const std::string& Data, std::size_t Len) const;

    std::string Code_2_5_interleaved(std::string& T) const;
    std::string Code_2_5_industrial(const std::string& T) const;
    std::string Code_2_5_matrix(const std::string& T) const;
    std::string Code_39(std::string& T) const;
    std::string Code_39Extended(std::string& T) const;
    std::string Code_128(std::string& T) const;
    std::string Code_93(const std::string& T, bool Shifts) const;
    std::string Code_93Extended(const std::string& T) const;
    std::string Code_MSI(const std::string& T) const;
    std::string Code_PostNet(const std::string& T) const;
    std::string Code_Codabar(const std::string& T) const;
    std::string Code_EAN8(std::string& T) const;
    std::string Code_EAN13(std::string& T) const;
    std::string Code_UPC_A(std::string& T) const;
    std::string Code_UPC_E(std::string& T, bool NumberSystem1) const;
    std::string Code_Supp2(std::string& T) const;
    std::string Code_Supp5(std::string& T) const;

    int FHeight = 0;
    std::string FText;
    int FTop = 0;
    int FLeft = 0;
    int FModul = 1;
    double FRatio = 2.0;
    int FTyp = bcCodeEAN13;
    bool FCheckSum = false;
    TVLXBarcodeOption FShowText = bcoCode;
    double FAngle = 0;
    TVLXCheckSumMethod FCheckSumMethod = csmModulo10;
    TVLXShowTextPosition FShowTextPosition = stpBottomCenter;
    TNotifyEvent FOnChange;
    TCanvasFont FShowTextFont;
    TColor FColor = clWhite;
    TColor FColorBar = clBlack;
    std::array<int, 4> FModules{};
};

// The GS1 modulo-10 check digit appended to Data (weights 3 and 1, the rightmost 3);
// EConvertError for a non-digit.
std::string CheckSumModulo10(const std::string& Data);

}  // namespace vlx
