// W6 encryption: W1 encrypted with RC4 128-bit or AES-128.
// Usage: w6 PAGES OUTPUT.pdf [rc4|aes]
#include <cstring>

#include "common.h"

int main(int argc, char** argv)
{
    int Pages = 0;
    std::string Out;
    bench::Arguments(argc, argv, 1000, Pages, Out);
    const bool Aes = argc > 3 && std::strcmp(argv[3], "aes") == 0;
    return bench::Run("w6", [&] {
        vlx::TVellix Doc(nullptr);
        bench::Prepare(Doc, Out);
        Doc.SetActivateProtection(true);
        Doc.SetCryptKeyLength(Aes ? vlx::aes128 : vlx::k128);
        Doc.SetUserPassword("");
        Doc.SetOwnerPassword("owner");
        Doc.SetProtectOptions({vlx::prPrint});
        bench::TextReport(Doc, Pages);
    });
}
