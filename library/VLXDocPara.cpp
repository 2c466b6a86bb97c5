#include "VLXDoc.h"

#include "CodePages.h"
#include "VLXFonts.h"

namespace vlx {

// --- definitions and the active paragraph ----------------------------------------------------

int TVellix::CreateParagraph(float Indention, TVLXJustificationType Justification, float LeftMargin, float RightMargin,
                             float TopMargin, float BottomMargin)
{
    CheckEnum(Justification, jtRight, "Justification");
    FParas.push_back({Justification, Indention, LeftMargin, RightMargin, TopMargin, BottomMargin});
    return static_cast<int>(FParas.size());
}

void TVellix::BeginParagraph(int Index)
{
    if (Index < 1 || Index > static_cast<int>(FParas.size()))
        throw Exception("Incorrect paragraph index.");
    const TVLXParagraph& P = FParas[static_cast<std::size_t>(Index - 1)];
    FActivePara = Index;
    FCurrentParaLine = P.TopMargin;
    FNewParaLine = true;
    FPrevParaOffset = 0;
    if (FCurrentParagraph)
        FCurrentParagraph->FRetired = true;
    auto Para = std::make_unique<TVLXPara>(this);
    Para->FJustification = P.Justification;
    Para->Indention = P.Indention;
    Para->LeftMargin = P.LeftMargin;
    Para->RightMargin = P.RightMargin;
    Para->TopMargin = P.TopMargin;
    Para->BottomMargin = P.BottomMargin;
    FCurrentParagraph = Para.get();
    FParaObjects.push_back(std::move(Para));
}

void TVellix::EndParagraph()
{
    if (FCurrentParagraph)
        FCurrentParagraph->FRetired = true;
    FCurrentParagraph = nullptr;
    FActivePara = 0;
}

// --- the paragraph object --------------------------------------------------------------------

void TVLXPara::Check() const
{
    if (FRetired || FParent->FActivePara < 1)
        throw Exception("Current paragraph is nil");
    if (!FParent->CurrentPage())
        throw Exception("Paragraph text needs a current page: call BeginDoc first.");
}

void TVLXPara::SetJustification(TVLXJustificationType Value)
{
    Check();
    FJustification = CheckEnum(Value, jtRight, "Justification");
    FParent->FNewParaLine = true;
}

float TVLXPara::CurrentLine() const { return FParent->FCurrentParaLine; }

void TVLXPara::SetCurrentLine(float Value) { FParent->FCurrentParaLine = Value; }

namespace {

// One text height in the caller's units.
float LineHeight(TVLXPage& P) { return static_cast<float>(P.TextHeight("W")); }

// The width of a line as it grows, a character at a time, measured as the page's text width
// measures the whole line: word spacing (held in points) goes to every space but a last one.
class TLineMeter {
public:
    explicit TLineMeter(TVLXPage& P)
        : FWordSpace(P.FWordSpace > 0
                         ? static_cast<float>(P.FWordSpace / (P.DocScale() == 0 ? 1.0L : P.DocScale()) / P.Scale())
                         : 0)
    {
    }
    // Width: the character measured alone (a last character gets no word spacing).
    void Add(float Width, bool IsSpace)
    {
        if (FLastIsSpace)
            FSum += FWordSpace;
        FSum += Width;
        FLastIsSpace = IsSpace;
    }
    float Width() const { return FSum; }

private:
    float FWordSpace;
    float FSum = 0;
    bool FLastIsSpace = false;
};

}  // namespace

void TVLXPara::NewLine()
{
    Check();
    FParent->FNewParaLine = true;
    FParent->FPrevParaOffset = 0;
    FParent->FCurrentParaLine += LineHeight(*FParent->CurrentPage());
}

void TVLXPara::PrintText(const std::string& Text)
{
    std::string Line;
    float X = 0;
    InternShowText(Text, Line, X);
}

void TVLXPara::ShowUnicodeText(const std::u16string& Text)
{
    std::string Line;
    float X = 0;
    InternShowUnicodeText(Text, Line, X);
}

namespace {

// The page's width and height in the caller's units.
void PageExtent(TVLXPage& P, float& W, float& H)
{
    const long double S = P.Scale();
    W = static_cast<float>((P.FMaxXVal - P.FMinXVal) / S);
    H = static_cast<float>((P.FMaxYVal - P.FMinYVal) / S);
}

// Closes the page and goes on at the top of a new one in the same installed face and the same
// size in points.
void BreakPage(TVellix& Doc, float TopMargin)
{
    const TVLXFontObj Font = [&] {
        TVLXFontObj F;
        const TVLXFontObj& C = Doc.CurrentPage()->CurrentFont();
        F.OldName = C.OldName;
        F.FontStyle = C.FontStyle;
        F.Size = C.Size;
        F.FontCharset = C.FontCharset;
        F.IsVertical = C.IsVertical;
        return F;
    }();
    Doc.AddPage();
    Doc.FCurrentParaLine = TopMargin;
    Doc.FPrevParaOffset = 0;
    TVLXPage& P = *Doc.CurrentPage();
    // SetFont scales the size it is given as coordinates are; undo that so the points stay.
    P.SetFont(Font.OldName, Font.FontStyle, static_cast<float>(Font.Size / P.Scale()), Font.FontCharset,
              Font.IsVertical);
    P.CurrentFont().Size = Font.Size;
}

}  // namespace

// The number of characters of Text from At that make the next line: they are taken as long as
// the line so far is not wider than A, and at least one, so margins that leave no room still
// make progress.
namespace {

template <class TString, class TMeasure>
std::size_t CutLine(TVLXPage& P, const TString& Text, std::size_t At, float A, TMeasure Measure)
{
    TLineMeter Meter(P);
    std::size_t N = 0;
    do {
        Meter.Add(Measure(TString(1, Text[At + N])), Text[At + N] == ' ');
        ++N;
    } while (At + N < Text.size() && Meter.Width() <= A);
    return N;
}

}  // namespace

bool TVLXPara::LineShown(float& D, float Hh, float H, bool More)
{
    D += Hh;
    FParent->FNewParaLine = false;
    if (!More || FParent->FCurrentParaLine + D + Hh <= H - BottomMargin)
        return false;
    BreakPage(*FParent, TopMargin);
    return true;
}

float TVLXPara::Available(float W) const
{
    if (FParent->FNewParaLine)
        return W - LeftMargin - RightMargin - Indention;
    if (FParent->FPrevParaOffset == 0)
        return W - LeftMargin - RightMargin;
    return W - FParent->FPrevParaOffset - RightMargin;
}

float TVLXPara::LeftX()
{
    if (FParent->FNewParaLine)
        return Indention + LeftMargin;
    if (FParent->FPrevParaOffset == 0)
        return LeftMargin;
    const float X = FParent->FPrevParaOffset;
    FParent->FPrevParaOffset = 0;  // the continuation is used up
    return X;
}

void TVLXPara::InternShowText(const std::string& Text, std::string& LastLine, float& LastX)
{
    Check();
    TVellix& Doc = *FParent;
    std::size_t At = 0;  // the text before it has been placed
    while (At < Text.size()) {
        TVLXPage& P = *Doc.CurrentPage();
        float W, H;
        PageExtent(P, W, H);
        const float Hh = LineHeight(P);
        float D = 0, X = 0;
        std::string Line;
        bool Broke = false;
        while (At < Text.size()) {
            const float A = Available(W);
            const std::size_t N =
                CutLine(P, Text, At, A, [&P](const std::string& C) { return P.TextWidth(C); });
            Line = Text.substr(At, N);
            At += N;
            switch (FJustification) {
            case jtLeft:
                X = LeftX();
                break;
            case jtCenter:
                X = W / 2 + LeftMargin / 2 - P.TextWidth(Line) / 2;
                if (D == 0)
                    NewLine();
                break;
            case jtRight:
                X = W - RightMargin - P.TextWidth(Line);
                if (Doc.FPrevParaOffset != 0)
                    NewLine();
                break;
            }
            P.PrintText(X, Doc.FCurrentParaLine + D, 0, Line);
            if (LineShown(D, Hh, H, At < Text.size())) {
                Broke = true;
                break;
            }
        }
        if (Broke)
            continue;  // the rest flows on the new page as a call of its own would
        if (FJustification == jtLeft) {
            Doc.FCurrentParaLine += D - Hh;
            Doc.FPrevParaOffset = X + P.TextWidth(Line);
        } else {
            Doc.FCurrentParaLine += D;
            Doc.FPrevParaOffset = 0;
        }
        LastLine = Line;
        LastX = X;
    }
}

void TVLXPara::InternShowUnicodeText(const std::u16string& Text, std::string& LastLine, float& LastX)
{
    Check();
    TVellix& Doc = *FParent;
    std::size_t At = 0;
    while (At < Text.size()) {
        TVLXPage& P = *Doc.CurrentPage();
        P.ProcessFont(true);
        TVLXFontObj& C = P.CurrentFont();
        if (!C.FActive) {
            C.Symbols = Doc.GlyphTable(MultiByteToWide(CP_ACP, C.OldName), C.FontStyle);
            C.FActive = true;
        }
        float W, H;
        PageExtent(P, W, H);
        const float Hh = LineHeight(P);
        float D = 0, X = 0;
        std::u16string Line;
        bool Broke = false;
        while (At < Text.size()) {
            const float A = Available(W);
            // Lines are measured with the glyphs' own widths, so text of any script stays
            // within the margins.
            const std::size_t N =
                CutLine(P, Text, At, A, [&P](const std::u16string& C) { return P.UnicodeTextWidth(C); });
            Line = Text.substr(At, N);
            At += N;
            // Right-justified Unicode lines are placed as left-justified ones.
            X = FJustification == jtCenter ? W / 2 + LeftMargin / 2 - P.UnicodeTextWidth(Line) / 2 : LeftX();
            P.UnicodeTextOutStr(X, Doc.FCurrentParaLine + D, 0, Line);
            if (LineShown(D, Hh, H, At < Text.size())) {
                Broke = true;
                break;
            }
        }
        if (Broke)
            continue;
        Doc.FCurrentParaLine += D;
        Doc.FPrevParaOffset = 0;
        LastLine = Utf16ToUtf8(Line);
        LastX = X;
    }
}

}  // namespace vlx
