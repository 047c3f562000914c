#include "rest/server/Orvid.Payload.Json.Reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <type_traits>
#include <vector>

#include "platform/Sys.Text.h"
#include "rest/model/Orvid.Json.Solver.h"
#include "rest/model/Orvid.Service.Common.h"
#include "rest/server/Orvid.Payload.Json.Writer.h"

namespace Orvid {

namespace {

// The body as the JSON reader sees it, checked on the way: UTF-8 text must be well-formed
// (a body in UTF-16, which the JSON reader also takes and tells by a zero among its first
// two bytes, passes unchecked). The JSON reader would read malformed bytes as U+FFFD; a
// client that sends them gets an error instead. Borrows the body.
class TUtf8CheckedStream final : public Sys::TStream {
 public:
  explicit TUtf8CheckedStream(Sys::TStream& ASource) : FSource(ASource) {}

  std::int64_t Read(void* Buffer, std::int64_t Count) override {
    const std::int64_t Got = FSource.Read(Buffer, Count);
    if (Got > 0)
      Check(static_cast<const char*>(Buffer), static_cast<std::size_t>(Got));
    else if (Count > 0)
      AtEnd();
    return Got;
  }
  std::int64_t Write(const void*, std::int64_t) override { throw Sys::EWriteError(); }
  std::int64_t Seek(std::int64_t Offset, Sys::TSeekOrigin Origin) override {
    // Only where the reader stands may be asked; moving would break the check.
    if (Offset == 0 && Origin == Sys::TSeekOrigin::soCurrent) return FSource.Seek(0, Origin);
    throw Sys::EReadError();
  }

 private:
  enum class TMode : std::uint8_t { Unknown, Utf8, Other };

  [[noreturn]] static void Malformed() { throw EOrvidHttpInvalidPayload("the body is not well-formed UTF-8 text"); }

  void Check(const char* Data, std::size_t Count) {
    std::size_t I = 0;
    // The first two bytes tell the encoding, as the JSON reader tells it.
    while (FMode == TMode::Unknown && I < Count) {
      FHead[FHeadLen++] = Data[I++];
      if (FHeadLen == 2) Decide();
    }
    if (FMode == TMode::Utf8) Validate(Data + I, Count - I);
  }

  void AtEnd() {
    if (FMode == TMode::Unknown && FHeadLen > 0) Decide();
    if (FMode == TMode::Utf8 && FHeldLen > 0) Malformed();  // a sequence cut off by the end
  }

  void Decide() {
    FMode = FHead[0] == 0 || (FHeadLen > 1 && FHead[1] == 0) ? TMode::Other : TMode::Utf8;
    if (FMode == TMode::Utf8) Validate(FHead.data(), FHeadLen);
  }

  // Validates Data with the sequence held back from before in front of it; a sequence that
  // Data leaves incomplete is held back for the next piece.
  void Validate(const char* Data, std::size_t Count) {
    std::size_t I = 0;
    if (FHeldLen > 0) {
      const int Length = Sys::Utf8SequenceLength(static_cast<unsigned char>(FHeld[0]));
      const std::size_t Take = std::min<std::size_t>(static_cast<std::size_t>(Length) - FHeldLen, Count);
      std::memcpy(FHeld.data() + FHeldLen, Data, Take);
      I = Take;
      if (!Complete(FHeld.data(), FHeldLen + Take)) return;  // still incomplete: all of Data is held
      FHeldLen = 0;
    }
    while (I < Count) {
      // Bodies are mostly ASCII: pass eight such bytes at a time.
      std::uint64_t Word;
      if (Count - I >= sizeof Word) {
        std::memcpy(&Word, Data + I, sizeof Word);
        if ((Word & 0x8080808080808080ULL) == 0) {
          I += sizeof Word;
          continue;
        }
      }
      if (static_cast<unsigned char>(Data[I]) < 0x80) {
        ++I;
        continue;
      }
      const int Length = Sys::Utf8SequenceLength(static_cast<unsigned char>(Data[I]));
      const int Found = Length == 0 ? -1 : Sys::Utf8SequenceAt(Data + I, Data + Count);
      if (Found > 0) {
        I += static_cast<std::size_t>(Found);
        continue;
      }
      const std::size_t Available = Count - I;
      // A well-formed start that the end of Data cuts off waits for the next piece.
      if (Length == 0 || static_cast<std::size_t>(-Found) != Available || Available >= static_cast<std::size_t>(Length))
        Malformed();
      std::memcpy(FHeld.data(), Data + I, Available);
      FHeldLen = Available;
      return;
    }
  }

  // True when Text holds one whole well-formed sequence; False when it is a well-formed
  // start that needs more bytes (kept in FHeld); raises when it is malformed.
  bool Complete(const char* Text, std::size_t Count) {
    const int Length = Sys::Utf8SequenceLength(static_cast<unsigned char>(Text[0]));
    const int Found = Sys::Utf8SequenceAt(Text, Text + Count);
    if (Found == Length) return true;
    if (static_cast<std::size_t>(-Found) != Count || Count >= static_cast<std::size_t>(Length)) Malformed();
    FHeldLen = Count;
    return false;
  }

  Sys::TStream& FSource;
  TMode FMode = TMode::Unknown;
  std::array<char, 2> FHead{};
  std::size_t FHeadLen = 0;
  std::array<char, 4> FHeld{};  // an incomplete sequence at the end of the last piece
  std::size_t FHeldLen = 0;
};

}  // namespace

bool IsJsonBodyError(const Sys::Exception& E) noexcept {
  using R = Trelk::TJsonReader;
  using S = Trelk::TJsonStreamReader;
  if (E.Is<Trelk::EJsonSerializationException>()) return !E.Is<Trelk::EJsonConverterNotFound>();
  return E.Is<R::EInvalidStateException>() || E.Is<R::EUnterminatedArray>() || E.Is<R::EUnterminatedObject>() ||
         E.Is<R::ENameExpected>() || E.Is<R::EColonExpected>() || E.Is<R::EMultipleRootNotAllowed>() ||
         E.Is<R::EExpectedValue>() || E.Is<R::ETooManyDepthLevels>() || E.Is<R::EInvalidEscaped>() ||
         E.Is<S::EInvalidJsonInput>() || E.Is<S::EEndOfInputReached>() || E.Is<Sys::EConvertError>() ||
         E.Is<Sys::EInvalidCast>() || E.Is<Sys::EVariantError>() || E.Is<Sys::EArgumentOutOfRangeException>();
}

// Forwards to the caller's solver and notes when it raised, so that what a solver raises
// (a database error, say) keeps its own class and status instead of counting as a fault of
// the body. Lazy controllers made while reading may hold it after the reader is gone.
class TJsonBodyReader::TSolverWatch final : public IJsonReferenceSolver {
 public:
  explicit TSolverWatch(std::shared_ptr<IJsonReferenceSolver> ASolver) : FSolver(std::move(ASolver)) {}

  Sys::TObject* SolveReference(const std::string& Link, const Corvane::TRttiOptimization& Member,
                               std::int32_t Depth) override {
    return Watched([&] { return FSolver->SolveReference(Link, Member, Depth); });
  }
  Sys::TBytes SolveBlob(const std::string& Link, const Corvane::TRttiOptimization& Member) override {
    return Watched([&] { return FSolver->SolveBlob(Link, Member); });
  }

  [[nodiscard]] bool Raised() const noexcept { return FRaised; }
  void Reset() noexcept { FRaised = false; }

 private:
  template <class F>
  std::invoke_result_t<F> Watched(F&& Call) {
    try {
      return Call();
    } catch (...) {
      FRaised = true;
      throw;
    }
  }

  std::shared_ptr<IJsonReferenceSolver> FSolver;
  bool FRaised = false;
};

std::string TOrvidJsonPayloadReader::ContentType() { return std::string(JsonPayloadContentType); }

const TOrvidCorvaneModel& TOrvidJsonPayloadReader::XModel() const {
  const auto* Result = dynamic_cast<const TOrvidCorvaneModel*>(&Model());
  Sys::Assert(Result != nullptr, "JSON payload readers need an ORM-backed model");
  return *Result;
}

// ---- TJsonBodyReader ----

TJsonBodyReader::TJsonBodyReader(Sys::TStream& AStream, const TOrvidModel& AModel, std::string ABaseUrl,
                                 std::shared_ptr<IJsonReferenceSolver> ASolver, TManagedObjects* AManagedObjects)
    : TOrvidJsonPayloadReader(AStream, AModel, std::move(ABaseUrl), std::move(ASolver), AManagedObjects),
      FChecked(std::make_unique<TUtf8CheckedStream>(AStream)),
      FSolverWatch(Solver() != nullptr ? std::make_shared<TSolverWatch>(Solver()) : nullptr),
      FDeserializer(std::make_unique<TOrvidJsonServerDeserializer>(XModel(), FSolverWatch)) {
  // The objects read are handed out: to the managed-object set, or to the caller.
  FDeserializer->SetOwnsObjects(false);
}

TJsonBodyReader::~TJsonBodyReader() = default;

void TJsonBodyReader::SetUnknownMemberHandling(Trelk::TUnknownMemberHandling Value) {
  FDeserializer->SetUnknownMemberHandling(Value);
}

Trelk::TJsonReader& TJsonBodyReader::JsonReader() {
  if (FReader == nullptr) FReader = std::make_unique<Trelk::TJsonReader>(*FChecked);
  return *FReader;
}

void TJsonBodyReader::ExpectEnd() {
  if (!JsonReader().Eof()) throw EOrvidHttpInvalidPayload("text follows the JSON value");
}

template <class F>
void TJsonBodyReader::Guarded(bool FreeOnFailure, F&& Read) {
  const std::size_t From = FDeserializer->CreatedObjects().size();
  if (FSolverWatch != nullptr) FSolverWatch->Reset();
  try {
    Read();
  } catch (const EOrvidException&) {
    RecordCreated(From, true, FreeOnFailure);
    throw;
  } catch (const Sys::Exception& E) {
    RecordCreated(From, true, FreeOnFailure);
    if ((FSolverWatch != nullptr && FSolverWatch->Raised()) || !IsJsonBodyError(E)) throw;
    throw EOrvidHttpInvalidPayload(E.Message());
  } catch (...) {
    RecordCreated(From, true, FreeOnFailure);
    throw;
  }
  RecordCreated(From, false, FreeOnFailure);
}

void TJsonBodyReader::RecordCreated(std::size_t From, bool Failed, bool FreeOnFailure) {
  const std::vector<Sys::TObject*>& Created = FDeserializer->CreatedObjects();
  if (TManagedObjects* Managed = ManagedObjects()) {
    for (std::size_t I = From; I < Created.size(); ++I) Managed->Add(Created[I]);
  } else if (Failed && FreeOnFailure) {
    // Nothing outside the failed read refers to these: free the last made first.
    for (std::size_t I = Created.size(); I > From; --I) delete Created[I - 1];
  }
}

// ---- TJsonEntityReader ----

namespace {

void ExpectObject(Trelk::TJsonReader& Reader) {
  if (Reader.Peek() != Trelk::TJsonToken::BeginObject) throw EOrvidHttpInvalidPayload("the body must be a JSON object");
}

}  // namespace

void TJsonEntityReader::ReadEntity(Sys::TObject* Entity) {
  Sys::Assert(Entity != nullptr, "ReadEntity needs an entity");
  Guarded(false, [&] {
    ExpectObject(JsonReader());
    Deserializer().ReadInto(JsonReader(), *Entity);
    ExpectEnd();
  });
}

Sys::TObject* TJsonEntityReader::CreateEntity(const TOrvidEntityType& EntityType) {
  Sys::Assert(XModel().GetEntityTypeClass(&EntityType) != nullptr, "CreateEntity needs a type bound to a class");
  Sys::TObject* Result = nullptr;
  Guarded(true, [&] {
    ExpectObject(JsonReader());
    Result = Deserializer().CreateObject(JsonReader(), &EntityType);
    ExpectEnd();
  });
  return Result;
}

// ---- TJsonParamsReader ----

void TJsonParamsReader::ReadParams(const TOrvidAction& Action, IOrvidActionParams& Params) {
  const TOwnedList<TOrvidParamDef>& Defs = Action.Parameters();
  for (const TOrvidParamDef* Def : Defs) Sys::Assert(Def->RttiType() != nullptr, "ReadParams needs typed parameters");
  Guarded(false, [&] {
    Trelk::TJsonReader& Reader = JsonReader();
    if (Defs.Count() == 1 && Defs[0]->RttiType()->IsInstance()) {
      const TOrvidParamDef& Only = *Defs[0];
      const Sys::TValue Value = Deserializer().Read(Reader, Trelk::TTypeToken(Only.RttiType()));
      ExpectEnd();
      Params.SetValue(Only.Name(), Value);
      return;
    }
    if (Reader.Eof()) return;
    ExpectObject(Reader);
    Reader.ReadBeginObject();
    std::vector<const TOrvidParamDef*> Taken;
    std::string Name;
    while (Reader.HasNext()) {
      Reader.ReadName(Name);
      const TOrvidParamDef* Def = Action.FindParameter(Name);
      if (Def == nullptr && Defs.Count() == 1 && Name == "value") Def = Defs[0];
      if (Def == nullptr || Def->BindingMode() != TBindingMode::FromBody) {
        Reader.SkipValue();
        continue;
      }
      if (std::find(Taken.begin(), Taken.end(), Def) != Taken.end()) throw EDuplicateMember(Name);
      Taken.push_back(Def);
      Params.SetValue(Def->Name(), Deserializer().Read(Reader, Trelk::TTypeToken(Def->RttiType())));
    }
    Reader.ReadEndObject();
    ExpectEnd();
  });
}

// ---- TJsonErrorReader ----

void TJsonErrorReader::ReadError(std::string& Code, std::string& Message) {
  Code.clear();
  Message.clear();
  Trelk::TJsonReader Reader(Stream());
  if (Reader.Peek() != Trelk::TJsonToken::BeginObject) return;
  Reader.ReadBeginObject();
  while (Reader.HasNext()) {
    if (Reader.ReadName() != "error") {
      Reader.SkipValue();
      continue;
    }
    Reader.ReadBeginObject();
    while (Reader.HasNext()) {
      const std::string Name = Reader.ReadName();
      if (Name == "code")
        Code = Reader.ReadString();
      else if (Name == "message")
        Message = Reader.ReadString();
      else
        Reader.SkipValue();
    }
    Reader.ReadEndObject();
  }
  Reader.ReadEndObject();
}

// ---- TJsonPropertyReader ----

TJsonPropertyReader::TJsonPropertyReader(Sys::TStream& AStream, const TOrvidModel& AModel, std::string ABaseUrl,
                                         std::shared_ptr<IJsonReferenceSolver> ASolver,
                                         TManagedObjects* AManagedObjects)
    : TOrvidJsonPayloadReader(AStream, AModel, ABaseUrl, std::move(ASolver), AManagedObjects),
      FEntityReader(
          std::make_unique<TJsonEntityReader>(AStream, AModel, std::move(ABaseUrl), nullptr, AManagedObjects)) {}

TJsonPropertyReader::~TJsonPropertyReader() = default;

void TJsonPropertyReader::ReadProperty(Sys::TObject*, const TOrvidSimpleProperty&) {}

}  // namespace Orvid
