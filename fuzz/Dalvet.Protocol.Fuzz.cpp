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
    if (Sys::IsValidUtf8(Param->Name)) {
      Sys::TBytesStream Again;
      TWireWriter Writer(Again);
      WriteParamRecord(Writer, *Param);
      const Sys::TBytes& Original = Input.Bytes();
      const auto Length = static_cast<std::size_t>(End - Start);
      // The null flag is read as "not zero": only 0 and 1 come back unchanged.
      const std::uint8_t Flag = Original[static_cast<std::size_t>(Start) + 4 + Param->Name.size() + 1];
      if (Flag <= 1 && (Again.Bytes().size() != Length ||
                        std::memcmp(Again.Bytes().data(), Original.data() + Start, Length) != 0))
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
  if (Item != TWireItem::EndMarker || Defs.empty()) return;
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
    if (Data[0] % 2 == 0) ReadStatementRequest(Input);
    else ReadFieldsAndRows(Input);
  } catch (const EDalvetProtocolException&) {
    return 0;
  }
  return 0;
}
