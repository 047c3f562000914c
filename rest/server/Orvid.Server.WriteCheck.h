// What a write may store, checked after its body was read and before any statement runs:
// the members a body must give and the lengths of its texts, the entities it refers to,
// and the objects it reaches besides its own entity. Every database then refuses the same
// bodies with the same answers. The modification operations of Orvid.Server.Module call it.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "orm/core/Corvane.ObjectManager.h"
#include "rest/model/Orvid.Sys.Exceptions.h"

namespace Orvid {

class TOrvidRequestHandler;

// What a write does with the members its body leaves out.
enum class TOrvidWriteKind : std::uint8_t {
  Create,   // a new entity: they keep a new object's values (a key the client assigns included)
  Replace,  // an entity under the key of the URL: they take a new object's values
  Merge,    // they keep the stored values
};

// Refuses the write of Root (read from the request's body, not saved yet) when
//  - a member whose column the mapping requires is given as null, or, when Kind creates or
//    replaces, left out, and no hook or listener filled it in (EOrvidHttpPropertyRequired);
//  - a text is longer than its column holds: of Root, the members the body gives (every
//    member when Kind creates or replaces), of a new list item, every member
//    (EOrvidHttpPropertyTooLong);
//  - a reference that the mapping does not save with Root holds an object the body made
//    whose key names no stored entity (EReferenceNotFound);
//  - a list that the mapping does not save with Root holds items the body made: they
//    would be dropped (EOrvidHttpListNotWritten);
//  - a reference that the mapping saves with Root holds an object the body made
//    (EOrvidHttpNestedEntity, 400): each entity is written through its own URL;
//  - a list that the mapping saves with Root holds new items of an entity set the client
//    may not insert into (EOrvidHttpNestedEntity, 403).
// New list items are checked as Root is, recursively.
void CheckEntityWrite(TOrvidRequestHandler& Handler, Corvane::TObjectManager& Manager, Sys::TObject* Root,
                      TOrvidWriteKind Kind);

// Refuses a PATCH body, read next into the stored Entity, that gives one of the entity's
// lists with items, or any value for a list that holds items (EOrvidHttpListNotWritten):
// reading it would replace the items the object manager holds, and a PATCH changes the
// entity's own members only. An empty list or null passes where the stored list holds no
// items or is lazy and not loaded (a client sends the lists of an entity whose lazy lists it
// never loaded): it changes nothing. A list given by an annotation ("@orvid.proxy") passes.
void CheckMergeBody(TOrvidRequestHandler& Handler, Sys::TObject* Entity);

// The items of a list object, borrowed; none for an object that is no list.
[[nodiscard]] std::vector<Sys::TObject*> ListObjects(Sys::TObject* List);

// A member that the mapping requires, given as null or left out. Status 400.
class EOrvidHttpPropertyRequired : public EOrvidHttpException {
  SYS_EXCEPTION_CLASS(EOrvidHttpPropertyRequired, EOrvidHttpException)
 public:
  EOrvidHttpPropertyRequired(std::string_view TypeName, std::string_view PropName);
};

// A text longer than its column holds (in characters). Status 400.
class EOrvidHttpPropertyTooLong : public EOrvidHttpException {
  SYS_EXCEPTION_CLASS(EOrvidHttpPropertyTooLong, EOrvidHttpException)
 public:
  EOrvidHttpPropertyTooLong(std::string_view TypeName, std::string_view PropName, std::size_t Length,
                            std::int32_t MaxLength);
};

// New items in a list that the mapping does not save with its entity, or a list given to a
// PATCH (ByMerge). Status 400.
class EOrvidHttpListNotWritten : public EOrvidHttpException {
  SYS_EXCEPTION_CLASS(EOrvidHttpListNotWritten, EOrvidHttpException)
 public:
  EOrvidHttpListNotWritten(std::string_view TypeName, std::string_view PropName, bool ByMerge = false);
};

}  // namespace Orvid
