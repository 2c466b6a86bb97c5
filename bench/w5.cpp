// W5 barcodes: N pages of 20 EAN-13 and 20 Code 128 barcodes drawn on the page canvas. The
// library has the symbology encoders but not yet the component that draws a barcode on a
// canvas, nor the player that replays a canvas into the page, so this workload cannot run.
// Usage: w5 PAGES OUTPUT.pdf   (exits with status 3: not available)
#include <cstdio>

int main(int argc, char** argv)
{
    (void)argc;
    (void)argv;
    std::fprintf(stderr, "w5: not available: barcodes drawn on the page canvas need the barcode drawing "
                         "component and the canvas player, which the library does not have yet\n");
    return 3;
}
