#include "VLXDoc.h"

namespace vlx {

void TVellix::SetUserPassword(const std::string& Value) { FUserPassword = Value; }

void TVellix::SetOwnerPassword(const std::string& Value) { FOwnerPassword = Value; }

void TVellix::SetCryptKeyType(TVLXKeyType Value) { FCryptKeyLength = Value; }

void TVellix::EnableEncrypt() { throw Exception("Encryption is not available in this build."); }

bool TVellix::EncryptionInForce() const { return FEncryptionInForce && FActivateProtection; }

std::string TVellix::CryptString(const TVLXStringObject& S, int /*ObjectNumber*/)
{
    return S.IsHexadecimal ? "<" + S.Value + ">" : "(" + _EscapeText(S.Value) + ")";
}

void TVellix::CryptStream(TMemoryStream& /*Stream*/, int /*ObjectNumber*/) {}

}  // namespace vlx
