#include "VLXDoc.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>

#include "PdfFixtures.h"
#include "TestSupport.h"

using namespace vlx;
using namespace vlxtest;

namespace {

// Object 4 of a file that holds Value as its only extra object.
struct Parsed {
    TVellix Doc {nullptr};
    std::string Error;
    TVLXObject* Value = nullptr;
    explicit Parsed(const std::string& Text)
    {
        Error = TryLoad(Doc, MiniPdf({Obj(4, Text)}));
        if (Error.empty())
            Value = Doc.GetObjectByNumber({4, 0});
    }
};

template <class T>
T* As(TVLXObject* O)
{
    auto* R = dynamic_cast<T*>(O);
    EXPECT_NE(R, nullptr);
    return R;
}

float Num(TVLXObject* O) { return As<TVLXNumericObject>(O) ? static_cast<TVLXNumericObject*>(O)->Value : NAN; }
std::string Str(TVLXObject* O) { return As<TVLXStringObject>(O) ? static_cast<TVLXStringObject*>(O)->Value : "?"; }
std::string Name(TVLXObject* O) { return As<TVLXNameObject>(O) ? static_cast<TVLXNameObject*>(O)->Value : "?"; }

}  // namespace

TEST(VLXDocParse, ValuesReadAsPdfDefinesThem)
{
    struct Case {
        const char* Text;
        std::function<void(TVLXObject*)> Check;
    };
    const Case Cases[] = {
        {"12 0 R", [](TVLXObject* O) { EXPECT_EQ(As<TVLXLink>(O)->Value, (TVLXObjectNumber {12, 0})); }},
        {"[0 0 612 792]",
         [](TVLXObject* O) {
             auto* A = As<TVLXArrayObject>(O);
             ASSERT_EQ(A->Count(), 4);
             EXPECT_EQ(Num(A->GetIndexedItem(3)), 792);
             EXPECT_EQ(A->GetIndexedItem(0)->FParent, A);
         }},
        {"[1 0 R 2 /N 3 0 r]",
         [](TVLXObject* O) {
             auto* A = As<TVLXArrayObject>(O);
             ASSERT_EQ(A->Count(), 4);
             EXPECT_EQ(A->GetIndexedItem(0)->ObjectType, otLink);
             EXPECT_EQ(Num(A->GetIndexedItem(1)), 2);
             EXPECT_EQ(A->GetIndexedItem(3)->ObjectType, otLink);
         }},
        {"+5", [](TVLXObject* O) { EXPECT_EQ(Num(O), 5); }},
        {"-0.5", [](TVLXObject* O) { EXPECT_EQ(Num(O), -0.5f); }},
        {"1.123456789", [](TVLXObject* O) { EXPECT_EQ(Num(O), 1.12345678f); }},
        {".5", [](TVLXObject* O) { EXPECT_EQ(Num(O), 0.5f); }},
        {"5.", [](TVLXObject* O) { EXPECT_EQ(Num(O), 5.0f); }},
        {"1099511627777",
         [](TVLXObject* O) { EXPECT_EQ(As<TVLXNumericObject>(O)->ExactValue, std::optional<std::int64_t>(1099511627777)); }},
        {"16777217", [](TVLXObject* O) { EXPECT_EQ(As<TVLXNumericObject>(O)->ExactValue, 16777217); }},
        {"TRUE", [](TVLXObject* O) { EXPECT_TRUE(As<TVLXBooleanObject>(O)->Value); }},
        {"false", [](TVLXObject* O) { EXPECT_FALSE(As<TVLXBooleanObject>(O)->Value); }},
        {"NULL", [](TVLXObject* O) { EXPECT_EQ(O->ObjectType, otNull); }},
        {"(a\\)b)", [](TVLXObject* O) { EXPECT_EQ(Str(O), "a)b"); }},
        {"(a(b)c)", [](TVLXObject* O) { EXPECT_EQ(Str(O), "a(b)c"); }},
        {"(x\\\\)", [](TVLXObject* O) { EXPECT_EQ(Str(O), "x\\"); }},
        {"(\\101\\12\\0z\\q)", [](TVLXObject* O) { EXPECT_EQ(Str(O), std::string("A\n\0zq", 5)); }},
        {"(ab\\\r\ncd\\\nef)", [](TVLXObject* O) { EXPECT_EQ(Str(O), "abcdef"); }},
        {"(a\r\nb\rc)", [](TVLXObject* O) { EXPECT_EQ(Str(O), "a\nb\nc"); }},
        {"(\\n\\r\\t\\b\\f\\()", [](TVLXObject* O) { EXPECT_EQ(Str(O), "\n\r\t\b\f("); }},
        {"<48 65>",
         [](TVLXObject* O) {
             EXPECT_EQ(Str(O), "48 65");
             EXPECT_TRUE(As<TVLXStringObject>(O)->IsHexadecimal);
         }},
        {"/A#20B", [](TVLXObject* O) { EXPECT_EQ(Name(O), "A#20B"); }},
        {"[/Name1/Name2\t/N3]",
         [](TVLXObject* O) {
             auto* A = As<TVLXArrayObject>(O);
             ASSERT_EQ(A->Count(), 3);
             EXPECT_EQ(Name(A->GetIndexedItem(1)), "Name2");
         }},
        {"<< >>", [](TVLXObject* O) { EXPECT_EQ(As<TVLXDictionaryObject>(O)->Count(), 0); }},
        {"<<>>", [](TVLXObject* O) { EXPECT_EQ(As<TVLXDictionaryObject>(O)->Count(), 0); }},
        {"<< /A 1 /a 2 /A 3 >>",
         [](TVLXObject* O) {
             auto* D = As<TVLXDictionaryObject>(O);
             ASSERT_EQ(D->Count(), 2);
             EXPECT_EQ(D->GetIndexedKey(0), "A");
             EXPECT_EQ(Num(D->GetIndexedItem(0)), 3);
             EXPECT_EQ(Num(D->GetValue("a")), 2);
         }},
        {"<< /A null >>", [](TVLXObject* O) { EXPECT_EQ(As<TVLXDictionaryObject>(O)->GetValue("A")->ObjectType, otNull); }},
        {"<</A[<</B(x)>>]/C<00ff>>>",
         [](TVLXObject* O) {
             auto* D = As<TVLXDictionaryObject>(O);
             auto* A = As<TVLXArrayObject>(D->GetValue("A"));
             auto* Inner = As<TVLXDictionaryObject>(A->GetIndexedItem(0));
             EXPECT_EQ(Str(Inner->GetValue("B")), "x");
             EXPECT_EQ(Inner->GetValue("B")->FParent, Inner);
             EXPECT_EQ(Str(D->GetValue("C")), "00ff");
         }},
        {"<< /Type /Page % a comment\n /N 1 >>", [](TVLXObject* O) { EXPECT_EQ(As<TVLXDictionaryObject>(O)->Count(), 2); }},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Text);
        Parsed P(C.Text);
        ASSERT_EQ(P.Error, "");
        ASSERT_NE(P.Value, nullptr);
        EXPECT_TRUE(P.Value->IsIndirect);
        EXPECT_EQ(P.Value->FParent, nullptr);
        C.Check(P.Value);
    }
}

TEST(VLXDocParse, DamagedObjectsFailQuickly)
{
    const std::string Deep(1000000, '[');
    const std::string Cases[] = {
        "(unterminated",
        "(a(b)",
        "<< /A 1",
        "[1 2",
        Deep,
        "yes",
        "[1.5 2 R]",
        "<4G>",
        "<< /A >>",
        "<< 1 2 >>",
        "99999999999999999999",
        "1e5",
        "--5",
        "4294967296 0 R",
        "<< /Length 2147483647 >>\nstream\nabc\nendstream",
        "<< /Length -5 >>\nstream\nabc\nendstream",
        "<< /Length 100000 >>\nstream\nabc\nendstream",
        "<< /Length 1.0e3 >>\nstream\nabc\nendstream",
        "<< /Filter /FlateDecode >>\nstream\nabc\nendstream",
        "<< /Length 9 0 R >>\nstream\nabc\nendstream",
        "<< /A 1 >> 5 0 obj",  // endobj missing
    };
    for (const auto& Text : Cases) {
        SCOPED_TRACE(Text.substr(0, 60));
        const auto T0 = std::chrono::steady_clock::now();
        Parsed P(Text);
        EXPECT_EQ(P.Error, "The file is damaged.");
        EXPECT_LT(std::chrono::steady_clock::now() - T0, std::chrono::seconds(5));
        EXPECT_TRUE(P.Doc.IndirectObjects.empty());
    }
}

TEST(VLXDocParse, StreamDataStartsAfterOneLineEnd)
{
    struct Case {
        std::string Text;
        std::string Data;
    };
    const Case Cases[] = {
        {"<< /Length 3 >>\nstream\r\nabc\nendstream", "abc"},
        {"<< /Length 4 >>\nstream\n\nabc\nendstream", "\nabc"},
        {"<< /Length 4 >>\nstream\r\n\r\nab\nendstream", "\r\nab"},
        {"<< /Length 3 >>\nstream\r\rab\nendstream", "\rab"},
        {"<< /Length 0 >>\nstream\n\nendstream", ""},
        {"<</Length 2>>stream\nxy\nendstream", "xy"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Text);
        Parsed P(C.Text);
        ASSERT_EQ(P.Error, "");
        auto* S = As<TVLXStreamObject>(P.Value);
        ASSERT_NE(S, nullptr);
        EXPECT_EQ(S->Stream->DataString(), C.Data);
        EXPECT_EQ(S->Length(), static_cast<int>(C.Data.size()));
        EXPECT_EQ(S->Dictionary->FParent, S);
    }
}

TEST(VLXDocParse, IndirectLengthIsTakenFromItsObject)
{
    TVellix Doc(nullptr);
    // Object 5 holds the length and comes after the stream, so it is not an object of its own.
    ASSERT_EQ(TryLoad(Doc, MiniPdf({Obj(4, "<< /Length 5 0 R /Filter /X >>\nstream\nhello world\nendstream"), Obj(5, "11")})), "");
    auto* S = dynamic_cast<TVLXStreamObject*>(Doc.GetObjectByNumber({4, 0}));
    ASSERT_NE(S, nullptr);
    EXPECT_EQ(S->Stream->DataString(), "hello world");
    EXPECT_EQ(S->Dictionary->GetIndexedKey(S->Dictionary->Count() - 1), "Length");
    EXPECT_EQ(S->Length(), 11);
    EXPECT_EQ(Doc.GetObjectByNumber({5, 0}), nullptr);

    // Listed first, the length object is loaded as well.
    TVellix Doc2(nullptr);
    ASSERT_EQ(TryLoad(Doc2, MiniPdf({Obj(5, "3"), Obj(4, "<< /Length 5 0 R >>\nstream\nabc\nendstream")})), "");
    EXPECT_NE(Doc2.GetObjectByNumber({5, 0}), nullptr);
    EXPECT_EQ(dynamic_cast<TVLXStreamObject*>(Doc2.GetObjectByNumber({4, 0}))->Stream->DataString(), "abc");
}

TEST(VLXDocParse, OnlyTopLevelLinearizationDictionaryIsDropped)
{
    TVellix Doc(nullptr);
    ASSERT_EQ(TryLoad(Doc, MiniPdf({Obj(4, "<< /Linearized 1 /L 999 >>"), Obj(5, "<< /X << /Linearized 1 >> >>"), Obj(6, "<< /Y 2 >>")})),
              "");
    EXPECT_EQ(Doc.GetObjectByNumber({4, 0}), nullptr);
    ASSERT_NE(Doc.GetObjectByNumber({5, 0}), nullptr);
    ASSERT_NE(Doc.GetObjectByNumber({6, 0}), nullptr);
}

TEST(VLXDocParse, ObjectHeaders)
{
    struct Case {
        std::string Header;
        bool Loads;
    };
    const Case Cases[] = {
        {"1234567 0 obj", true},  // more than six digits
        {"4 9 obj", true},
        {"4 10 obj", false},      // generation above 9
        {"0 0 obj", false},       // object number below 1
        {"4 0 ob", false},
        {"4 0obj", true},
        {"4obj", false},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Header);
        TVellix Doc(nullptr);
        EXPECT_EQ(TryLoad(Doc, MiniPdf({C.Header + "\n<< /A 1 >>\nendobj\n"})), C.Loads ? "" : "The file is damaged.");
    }
}

TEST(VLXDocParse, WrittenObjectsReadBackEqual)
{
    std::function<void(TVLXObject*, TVLXObject*)> ExpectEqual = [&](TVLXObject* A, TVLXObject* B) {
        ASSERT_NE(B, nullptr);
        ASSERT_EQ(A->ObjectType, B->ObjectType);
        switch (A->ObjectType) {
        case otBoolean: EXPECT_EQ(static_cast<TVLXBooleanObject*>(A)->Value, static_cast<TVLXBooleanObject*>(B)->Value); break;
        case otNumeric: {
            auto *NA = static_cast<TVLXNumericObject*>(A), *NB = static_cast<TVLXNumericObject*>(B);
            EXPECT_EQ(NA->Value, NB->Value);
            if (NA->Exact()) {
                EXPECT_EQ(NA->Exact(), NB->Exact());
            }
            break;
        }
        case otString:
            EXPECT_EQ(static_cast<TVLXStringObject*>(A)->Value, static_cast<TVLXStringObject*>(B)->Value);
            EXPECT_EQ(static_cast<TVLXStringObject*>(A)->IsHexadecimal, static_cast<TVLXStringObject*>(B)->IsHexadecimal);
            break;
        case otName: EXPECT_EQ(static_cast<TVLXNameObject*>(A)->Value, static_cast<TVLXNameObject*>(B)->Value); break;
        case otArray: {
            auto *AA = static_cast<TVLXArrayObject*>(A), *AB = static_cast<TVLXArrayObject*>(B);
            ASSERT_EQ(AA->Count(), AB->Count());
            for (int I = 0; I < AA->Count(); ++I)
                ExpectEqual(AA->GetIndexedItem(I), AB->GetIndexedItem(I));
            break;
        }
        case otDictionary: {
            auto *DA = static_cast<TVLXDictionaryObject*>(A), *DB = static_cast<TVLXDictionaryObject*>(B);
            ASSERT_EQ(DA->Count(), DB->Count());
            for (int I = 0; I < DA->Count(); ++I) {
                EXPECT_EQ(DA->GetIndexedKey(I), DB->GetIndexedKey(I));
                ExpectEqual(DA->GetIndexedItem(I), DB->GetIndexedItem(I));
            }
            break;
        }
        default: break;
        }
    };

    TVellix W(nullptr);
    TMemoryStream Out;
    W.SetAutoLaunch(false);
    W.SetOutputStream(&Out);
    W.BeginDoc();
    auto* Catalog = static_cast<TVLXDictionaryObject*>(W.IndirectObjects[static_cast<std::size_t>(W.FRootIndex)].get());
    auto Values = std::make_unique<TVLXDictionaryObject>(nullptr);
    std::string AllBytes;
    for (int C = 0; C < 256; ++C)
        AllBytes += static_cast<char>(C);
    Values->AddStringValue("Bytes", AllBytes);
    Values->AddStringValue("Escapes", "(\\)\r\n\t\b\f((x)");
    Values->AddStringValue("Empty", "");
    Values->AddValue("Hex", std::make_unique<TVLXStringObject>(Values.get()))->Value = "00FFa1";
    static_cast<TVLXStringObject*>(Values->GetValue("Hex"))->IsHexadecimal = true;
    Values->AddNameValue("Name", "Some-Name_1.2");
    Values->AddBooleanValue("T", true);
    Values->AddBooleanValue("F", false);
    Values->AddValue("Null", std::make_unique<TVLXNullObject>());
    for (float V : {0.0f, -3.0f, 1.5f, -0.25f, 612.75f})
        Values->AddNumericValue("N" + std::to_string(Values->Count()), V);
    Values->AddNumericValue("Big", 0)->SetInteger(1099511627777);
    Values->AddNumericValue("Odd", 0)->SetInteger(16777217);
    TVLXObject* Inner = Values.get();
    for (int D = 0; D < 20; ++D) {
        auto* A = (D % 2 ? static_cast<TVLXDictionaryObject*>(Inner)->AddValue("Deep", std::make_unique<TVLXArrayObject>(Inner))
                         : nullptr);
        if (A) {
            A->AddNumericValue(static_cast<float>(D));
            Inner = A->AddObject(std::make_unique<TVLXDictionaryObject>(A));
        } else {
            Inner = static_cast<TVLXDictionaryObject*>(Inner)->AddValue("Deep", std::make_unique<TVLXDictionaryObject>(Inner));
        }
    }
    auto* Data = W.MakeIndirect(std::make_unique<TVLXStreamObject>(nullptr));
    Data->Dictionary->AddNumericValue("Length", 0);
    Data->Stream->Write(AllBytes.data(), AllBytes.size());
    Catalog->AddValue("Data", Data);
    TVLXDictionaryObject* Expected = Catalog->AddValue("Values", std::move(Values));
    W.EndDoc();

    TVellix R(nullptr);
    ASSERT_EQ(TryLoad(R, Out.DataString()), "");
    auto* Loaded = static_cast<TVLXDictionaryObject*>(R.IndirectObjects[static_cast<std::size_t>(R.FRootIndex)].get());
    ExpectEqual(Expected, Loaded->GetValue("Values"));
    auto* S = dynamic_cast<TVLXStreamObject*>(R.Resolve(Loaded->GetValue("Data")));
    ASSERT_NE(S, nullptr);
    EXPECT_EQ(S->Stream->DataString(), AllBytes);
}
