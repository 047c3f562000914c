// The schema of the ORM's blob values: Base64 text, as the REST JSON writes them.
#pragma once

#include "orm/foundation/Corvane.Types.Blob.h"
#include "rest/schema/Orvid.JSchema.Generators.h"

namespace Orvid {

// {"type":"string","format":"base64"}
class TJSchemaBlobGenerator final : public TJSchemaGenericGenerator<Corvane::TBlob, TStringSchema> {
 protected:
  void BuildSchema(TStringSchema& Schema) override;
};

}  // namespace Orvid
