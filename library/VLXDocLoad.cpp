#include "VLXDoc.h"

#include <zlib.h>

namespace vlx {

bool TVellix::LoadUnFlateLZW(const std::string& FilterName, TMemoryStream& Input, TMemoryStream& Output)
{
    if (FilterName != "FlateDecode")
        return false;
    z_stream Z {};
    if (inflateInit(&Z) != Z_OK)
        throw Exception("Cannot decode the stream.");
    Z.next_in = const_cast<Bytef*>(Input.Memory());
    Z.avail_in = static_cast<uInt>(Input.Data().size());
    unsigned char Buf[16384];
    int Rc;
    do {
        Z.next_out = Buf;
        Z.avail_out = sizeof Buf;
        Rc = inflate(&Z, Z_NO_FLUSH);
        Output.Write(Buf, sizeof Buf - Z.avail_out);
    } while (Rc == Z_OK);
    inflateEnd(&Z);
    if (Rc != Z_STREAM_END)
        throw Exception("Cannot decode the stream.");
    return true;
}

}  // namespace vlx
