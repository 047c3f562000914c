#include "orm/sql/Corvane.Sql.Interbase.h"

namespace Corvane {

TInterbaseSQLGenerator::TInterbaseSQLGenerator() {
  for (const char* Name : {"lower", "length", "substring", "position", "bytelength"}) UnregisterFunction(Name);
  RegisterLikeFunctions("||", "");  // no REPLACE to escape a pattern with
}

}  // namespace Corvane
