// Blob values as Base64 text.
#include "rest/schema/Orvid.JSchema.BlobGenerator.h"

namespace Orvid {

void TJSchemaBlobGenerator::BuildSchema(TStringSchema& Schema) { Schema.SetFormat("base64"); }

}  // namespace Orvid
