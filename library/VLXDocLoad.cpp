#include "VLXDoc.h"

#include "VLXZLib.h"

namespace vlx {

bool TVellix::LoadUnFlateLZW(const std::string& FilterName, TMemoryStream& Input, TMemoryStream& Output)
{
    Input.SetPosition(0);
    return DecodeFilter(Input, Output, FilterName);
}

}  // namespace vlx
