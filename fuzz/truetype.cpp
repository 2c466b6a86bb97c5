// Feeds bytes as a font file to the TrueType reader and both subset writers.
#include "VLXFonts.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    std::unique_ptr<vlx::TFontHandle> Font =
        vlx::TFontHandle::FromMemory(std::vector<std::uint8_t>(Data, Data + Size));
    Font->GetTextMetrics();
    Font->GetOutlineTextMetrics();
    Font->GetCharABCWidths(0, 0x1FF);
    // Characters beyond U+FFFF are looked up in the face's full map.
    for (std::uint32_t C : {0x10000u, 0x1D538u, 0x1F600u, 0x10FFFFu})
        Font->GlyphAdvance(Font->GlyphIndex(C));
    Font->GlyphAdvance(0xFFFF);
    static const std::vector<std::uint16_t> Bytes = [] {
        std::vector<std::uint16_t> V;
        for (std::uint16_t B = 32; B < 256; ++B) V.push_back(B);
        return V;
    }();
    static const std::vector<std::uint16_t> Unicode = {32, 33, 65, 0xC0, 0x416, 0xF041, 0xFFFF};
    try {
        vlx::TTrueTypeTables T;
        T.SetSourceFont(Font.get());
        vlx::CDArray Table;
        T.CharacterDescription(Table, u"", {});
    } catch (const vlx::Exception&) {
    }
    try {
        vlx::TTrueTypeTables T;
        T.SetSourceFont(Font.get());
        vlx::TMemoryStream S;
        T.GetFontEnsemble(u"", {}, S, Bytes, static_cast<std::uint16_t>(Bytes.size()));
    } catch (const vlx::Exception&) {
    }
    try {
        vlx::TTrueTypeTables T;
        T.SetSourceFont(Font.get());
        vlx::TMemoryStream S;
        // Glyphs kept besides those of the codes, some beyond the face.
        static const std::vector<std::uint16_t> Glyphs = {0, 1, 3, 0x7FFF, 0xFFFF};
        T.GetFontLongEnsemble(u"", {}, S, Unicode, static_cast<std::uint16_t>(Unicode.size()), Glyphs);
    } catch (const vlx::Exception&) {
    }
    return 0;
}
