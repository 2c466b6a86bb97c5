/*
 * Builds six documents at once, one per thread, with differing fonts, encryption and storage, then
 * checks each result. Every worker keeps its document and output stream on its own stack and
 * writes only to its own element of two vectors sized beforehand, so no lock is needed. The
 * results are read after all threads have joined.
 */
#include "VLXDoc.h"

#include <gtest/gtest.h>

#include <thread>

#include "TestSupport.h"

using namespace vlx;
using namespace vlxtest;

// Documents on separate threads share nothing: fonts, numbers and writers run side by side.
TEST(Threads, DocumentsOnSeveralThreads)
{
    constexpr int N = 6;
    std::vector<std::string> Out(N);
    std::vector<std::string> Errors(N);
    std::vector<std::thread> Workers;
    for (int I = 0; I < N; ++I) {
        Workers.emplace_back([I, &Out, &Errors] {
            try {
                TVellix Doc(nullptr);
                TMemoryStream M;
                Doc.SetAutoLaunch(false);
                Doc.SetOutputStream(&M);
                if (I % 3 == 0)
                    Doc.TempStoreThreshold = 0;  // each document its own temporary file
                if (I % 2) {
                    Doc.SetActivateProtection(true);
                    // Threads 1 and 5 use k128; thread 3 uses aes128 and also the temporary file.
                    Doc.SetCryptKeyLength(I % 3 ? k128 : aes128);
                    Doc.SetUserPassword("u");
                }
                Doc.BeginDoc();
                for (int P = 0; P < 3; ++P) {
                    Doc.CurrentPage()->SetFont(I % 3 ? "DejaVu Sans" : "Times New Roman", {}, 12, 0, false);
                    Doc.CurrentPage()->PrintText(50, 50, 0, "Thread " + std::to_string(I) + " page " + std::to_string(P));
                    Doc.CurrentPage()->UnicodeTextOutStr(50, 80, 0, u"Γρήγορη");
                    Doc.CurrentPage()->Rectangle(10, 10, 100.5f, 20.25f);
                    Doc.CurrentPage()->Stroke();
                    // A page is added after each drawn one, so the document ends with an empty
                    // page.
                    Doc.AddPage();
                }
                Doc.EndDoc();
                Out[static_cast<std::size_t>(I)] = M.DataString();
            } catch (const std::exception& E) {
                Errors[static_cast<std::size_t>(I)] = E.what();
            }
        });
    }
    for (auto& W : Workers)
        W.join();
    for (int I = 0; I < N; ++I) {
        EXPECT_EQ(Errors[static_cast<std::size_t>(I)], "") << I;
        ASSERT_FALSE(Out[static_cast<std::size_t>(I)].empty()) << I;
        if (ToolAvailable("qpdf")) {
            const auto P = TempFile("thread-" + std::to_string(I) + ".pdf");
            WriteFile(P, Out[static_cast<std::size_t>(I)]);
            // The password is passed for unencrypted files too, where qpdf does not need it.
            const auto R = RunTool({"qpdf", "--check", "--password=u", P.string()});
            EXPECT_EQ(R.ExitCode, 0) << R.Out;
        }
    }
}
