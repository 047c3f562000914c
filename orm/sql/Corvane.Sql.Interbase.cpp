#include "orm/sql/Corvane.Sql.Interbase.h"

namespace Corvane {

TInterbaseSQLGenerator::TInterbaseSQLGenerator() {
  for (const char* Name : {"lower", "length", "substring", "position", "bytelength"}) UnregisterFunction(Name);
}

}  // namespace Corvane
