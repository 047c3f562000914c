// libFuzzer target: any bytes read as a remote database body (a statement request, or
// field definitions followed by rows) must end in the protocol's own errors or a value
// conversion error, never a crash, a read past the input or an allocation the input did
// not pay for. A parameter record that reads through is written again and must give
// back the bytes it was read from.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/Sys.Streams.h"
#include "platform/Sys.Text.h"
#include "remote/Dalvet.Protocol.h"

namespace {

using namespace Dalvet;

void ReadStatementRequest(Sys::TBytesStream& Input) {
  TWireReader Reader(Input);
  (void)Reader.ReadText();
  for (;;) {
    const std::int64_t Start = Input.Position();
    const std::optional<TWireParam> Param = ReadParamRecord(Reader);
    if (!Param) return;
    const std::int64_t End = Input.Position();
    const Sys::TBytes& Original = Input.Bytes();
    const auto At = static_cast<std::size_t>(Start);
    std::int32_t NameLength;
    std::memcpy(&NameLength, Original.data() + At, 4);
    const std::string_view NameBytes(reinterpret_cast<const char*>(Original.data()) + At + 4,
                                     static_cast<std::size_t>(NameLength));
    // Malformed names come back as U+FFFD, and the null flag is read as "not zero": other
    // records must be written back byte for byte.
    const std::uint8_t Flag = Original[At + 4 + NameBytes.size() + 1];
    if (Sys::IsValidUtf8(NameBytes) && Flag <= 1) {
      Sys::TBytesStream Again;
      TWireWriter Writer(Again);
      WriteParamRecord(Writer, *Param);
      const auto Length = static_cast<std::size_t>(End - Start);
      if (Again.Bytes().size() != Length || std::memcmp(Again.Bytes().data(), Original.data() + At, Length) != 0)
        std::abort();
    }
    try {
      if (!Param->IsNull) (void)DecodeParamValue(Param->TypeCode, Param->Value);
    } catch (const Sys::EConvertError&) {
    } catch (const Sys::EVariantError&) {
    }
  }
}

void ReadFieldsAndRows(Sys::TBytesStream& Input) {
  TWireReader Reader(Input);
  std::vector<TWireFieldDef> Defs;
  TWireFieldDef Def;
  std::string Error;
  TWireItem Item;
  while ((Item = ReadFieldDef(Reader, Def, Error)) == TWireItem::Item) Defs.push_back(Def);
  if (Item != TWireItem::EndMarker) return;
  std::vector<TWireValue> Row;
  while (ReadRow(Reader, Defs.size(), Row, Error) == TWireItem::Item) {
    for (std::size_t I = 0; I < Row.size(); ++I) {
      if (!Row[I]) continue;
      try {
        (void)DecodeNative(Defs[I].DataType, *Row[I]);
      } catch (const EDalvetProtocolException&) {
      } catch (const Sys::EConvertError&) {
      } catch (const Sys::EVariantError&) {
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  if (Size == 0) return 0;
  Sys::TBytesStream Input(Sys::TBytes(Data + 1, Data + Size));
  try {
    if (Data[0] % 2 == 0)
      ReadStatementRequest(Input);
    else
      ReadFieldsAndRows(Input);
  } catch (const EDalvetProtocolException&) {
    return 0;
  }
  return 0;
}
