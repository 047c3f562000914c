/*
 * Calls on entities and on service interfaces become HTTP requests to a REST server, and the JSON
 * answers become objects. A call builds its URL from the model, gets a request with the common
 * headers from CreateRequest, sends it, checks the status and only then reads the body. JSON
 * results go through TClientAnswerReader, whose deserializer may call TClientReferenceSolver for a
 * link, which sends a request and runs a second reader while the first is still at work. Each
 * reader hands the objects it created to the client's FReturnedEntities, the list that decides
 * whether the client frees them. Service interfaces take the same path through a proxy whose
 * handler is TServiceInvoker.
 */
#include "rest/server/Orvid.Client.h"

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "core/Trelk.Collections.h"
#include "core/Trelk.Json.Reader.h"
#include "core/Trelk.Json.Writer.h"
#include "http/Tavik.Utils.h"
#include "orm/core/Corvane.Mapping.Metadata.h"
#include "orm/foundation/Corvane.Global.Config.h"
#include "platform/Sys.Streams.h"
#include "platform/Sys.Text.h"
#include "rest/model/Orvid.Bind.Converter.h"
#include "rest/model/Orvid.Json.Deserializer.h"
#include "rest/model/Orvid.Json.Serializer.h"
#include "rest/model/Orvid.Service.Common.h"
#include "rest/model/Orvid.Utils.h"
#include "rest/server/Orvid.Payload.Json.Factory.h"
#include "rest/server/Orvid.Payload.Json.Reader.h"

namespace Orvid {

namespace {

constexpr std::string_view JsonContentType = "application/json";
constexpr std::string_view ExpandLevelHeader = "Orvid-ExpandLevel";
constexpr std::string_view AuthorizationHeader = "authorization";
// Text of an answer quoted in a message (a count that is no number, a content type) is
// cut to this.
constexpr std::size_t MaxQuotedAnswerBytes = 64;

// The URL of a request as messages show it.
std::string MessageUrl(const Tavik::THttpRequest& Request) {
  return Tavik::TTavikUtils::UrlWithoutUserInfo(Request.Uri());
}

// "application/json", in any case, with or without parameters.
bool IsJsonMediaType(std::string_view ContentType) {
  // Without a semicolon find gives npos, and substr then takes the whole text. "Application/JSON;
  // charset=utf-8" is cut to "Application/JSON", which matches because case is ignored.
  const std::size_t Semicolon = ContentType.find(';');
  return Sys::SameText(Sys::Trim(ContentType.substr(0, Semicolon)), JsonContentType);
}

// A body that is well-formed JSON but not what the request asked for.
class EBadAnswer : public Sys::Exception {
  // Carries only the reason. TClientAnswerReader::Run catches it and raises the error class of the
  // request instead, which adds the URL and the status.
  SYS_EXCEPTION_CLASS(EBadAnswer, Sys::Exception)
  using Sys::Exception::Exception;
};

// Lets a list refer to its items without owning them.
void Disown(Sys::TObject& List) {
  // A class without list operations, or a list without an ownership switch, is left as it is, so
  // CreateInstance can pass every new object here without testing it first.
  const Sys::TListOps* Ops = Trelk::FindListOps(List.ClassType());
  if (Ops != nullptr && Ops->SetOwnsObjects != nullptr) Ops->SetOwnsObjects(&List, false);
}

// Creates what the client deserializer reads, through the explorer's factory, with lists
// (made here, or held by the entities made here) that own nothing: every object of an
// answer is the client's, and an answer whose graph runs in a circle (an invoice whose
// customer lists that same invoice) never makes an object own itself.
class TClientObjectFactory final : public Trelk::IObjectFactory {
 public:
  explicit TClientObjectFactory(Corvane::TMappingExplorer& AExplorer) : FExplorer(AExplorer) {}

  std::unique_ptr<Sys::TObject> CreateInstance(Sys::TClass Class) override {
    std::unique_ptr<Sys::TObject> Obj = FExplorer.ObjectFactory()->CreateInstance(Class);
    if (Obj == nullptr) return Obj;
    Disown(*Obj);
    // A class the explorer does not map has no members to walk, so for a plain list or helper
    // object the work ends with the object itself.
    if (!FExplorer.Contains(Class)) return Obj;
    for (const Corvane::TRttiOptimization* Member : FExplorer.GetClassStateMembers(Class, true, false)) {
      // Only object lists the new entity already holds matter here. Proxy members are passed over,
      // and a list member that is still null has nothing to disown.
      if (Member->GetIsProxy() || !FExplorer.IsObjectList(Member->GetRealType())) continue;
      const Sys::TValue List = Corvane::UnwrapMemberValue(FExplorer.GetMemberValue(Obj.get(), *Member));
      if (List.IsObject() && List.AsObject() != nullptr) Disown(*List.AsObject());
    }
    return Obj;
  }

 private:
  Corvane::TMappingExplorer& FExplorer;
};

std::string QuoteAnswer(std::string_view Text) {
  // A text of exactly 64 bytes is quoted whole; one of 65 bytes becomes its first 64 and "...".
  if (Text.size() <= MaxQuotedAnswerBytes) return std::string(Text);
  return std::string(Text.substr(0, MaxQuotedAnswerBytes)) + "...";
}

}  // namespace

// ---- Errors ----

EOrvidClientRequestException::EOrvidClientRequestException(const Tavik::THttpRequest& Request,
                                                           Tavik::THttpResponse& Response, const TOrvidModel& Model)
    : EOrvidClientException(Sys::TRawMessage{}), FStatusCode(Response.StatusCode()) {
  if (Sys::SameText(Response.ContentType(), JsonContentType)) {
    try {
      TOrvidPayloadJsonFactory Factory(Model, "");
      Factory.CreateErrorReader(Response.GetContentAsStream())->ReadError(FServerErrorCode, FErrorMessage);
    } catch (const Sys::Exception&) {
      // A broken error body tells nothing: the status says what happened.
      FServerErrorCode.clear();
      // ReadError may have filled one of the two fields before it failed. Both are cleared so that
      // no half-read text reaches the message and the status reason below takes its place.
      FErrorMessage.clear();
    }
  }
  // Reached with an empty message when the body was not read as JSON, was broken, or named no
  // message of its own.
  if (FErrorMessage.empty()) FErrorMessage = Response.StatusReason();
  Compose(MessageUrl(Request));
}

// For an answer whose status was acceptable but whose content was not. There is no server error
// code here, so Compose leaves that line out, and the reason follows "Invalid answer: ".
EOrvidClientRequestException::EOrvidClientRequestException(std::string_view Url, std::int32_t AStatusCode,
                                                           std::string_view Why)
    : EOrvidClientException(Sys::TRawMessage{}), FStatusCode(AStatusCode), FErrorMessage("Invalid answer: ") {
  FErrorMessage.append(Why);
  // Get and Count pass the request's URI as it is, so user information has to be removed here. The
  // reader's URL has already been through the same step.
  Compose(Tavik::TTavikUtils::UrlWithoutUserInfo(Url));
}

// Runs last in both constructors, because the text is put together from fields they fill in their
// bodies; the base class starts with an empty raw message for that reason. The error code and the
// message each get a line only when they are not empty.
void EOrvidClientRequestException::Compose(std::string_view Url) {
  std::string Text = "Orvid server request error.\nUri: ";
  Text.append(Url).append("\nStatus code: ").append(std::to_string(FStatusCode));
  if (!FServerErrorCode.empty()) Text.append("\nError Code: ").append(FServerErrorCode);
  if (!FErrorMessage.empty()) Text.append("\n").append(FErrorMessage);
  SetMessage(std::move(Text));
}

// ---- Reading answers ----

// Reads one JSON answer through a client deserializer whose solver fetches links with the
// client. Every object the deserializer creates and no other object owns goes into the
// client's returned entities, also when reading fails. What the body gets wrong raises E
// with the request's URL and the answer's status; what the solver or the transport raises
// keeps its class.
class TClientAnswerReader {
 public:
  // The client and the response are borrowed and must outlive the reader. The URL, status and
  // content type are kept as members of its own for the errors Run raises.
  TClientAnswerReader(TOrvidClient& AClient, const Tavik::THttpRequest& ARequest, Tavik::THttpResponse& AResponse)
      : FClient(AClient),
        FUrl(MessageUrl(ARequest)),
        FStatusCode(AResponse.StatusCode()),
        FContentType(AResponse.ContentType()),
        FResponse(AResponse),
        FDeserializer(AClient.Model(), std::make_shared<TClientReferenceSolver>(AClient)) {
    // The deserializer must not free what it creates: Collect hands those objects to the client's
    // list, and two owners would free them twice.
    FDeserializer.SetOwnsObjects(false);
    FDeserializer.Converters().SetObjectFactory(std::make_shared<TClientObjectFactory>(AClient.Model().Explorer()));
  }
  TClientAnswerReader(const TClientAnswerReader&) = delete;
  TClientAnswerReader& operator=(const TClientAnswerReader&) = delete;
  // Collecting in the destructor covers normal returns and exceptions alike. ReadWholeAnswer
  // destroys its reader as it returns, so an entity is already in the client's list when the
  // caller first sees it.
  ~TClientAnswerReader() { Collect(); }

  // Runs Read over the body, then requires the body to end; E for a body in error.
  template <class E, class F>
  void Run(F&& Read) {
    // The order of the handlers matters. A client exception comes from a nested request and
    // already names that request's URL and status, so it has to pass before the general handler
    // can wrap it with this one's.
    try {
      // Tested before a JSON reader exists, so that an HTML page, for example, is reported by its
      // content type and not as a JSON syntax error.
      if (!IsJsonMediaType(FContentType))
        throw EBadAnswer(
            Sys::Format("content type \"%s\" where \"%s\" was expected", QuoteAnswer(FContentType), JsonContentType));
      FReader = std::make_unique<Trelk::TJsonReader>(FResponse.GetContentAsStream());
      Read(*this);
      // Read stops after one value. A body such as {"value":[]} 7 would otherwise pass with its
      // tail unnoticed.
      if (!FReader->Eof()) throw EBadAnswer("text follows the JSON value");
    } catch (const EOrvidClientException&) {
      throw;  // a link fetched meanwhile failed: that answer's error
    } catch (const EOrvidJsonInputError& Error) {
      throw E(FUrl, FStatusCode, Error.Message());
    } catch (const EBadAnswer& Error) {
      throw E(FUrl, FStatusCode, Error.Message());
    } catch (const Sys::Exception& Error) {
      // Only errors IsJsonBodyError recognises are blamed on the body. Anything else, such as a
      // transport failure during a link fetch, goes on unchanged.
      if (!IsJsonBodyError(Error)) throw;
      throw E(FUrl, FStatusCode, Error.Message());
    }
  }

  // Valid only inside the function given to Run, since FReader is null until Run has accepted the
  // content type.
  [[nodiscard]] Trelk::TJsonReader& Json() noexcept { return *FReader; }

  // One value of Type as entity reads answer it: a list class from the "value" member of
  // an object, one item after another; anything else as the body's value. A list is made
  // here and handed to the caller in List.
  Sys::TValue ReadAnswerValue(Sys::PTypeInfo Type, Sys::TClass ItemClass, std::unique_ptr<Sys::TObject>& List) {
    if (!IsList(Type)) return ReadPlainValue(Type);
    ReadMembers([&](const std::string& Name) {
      // The name must match exactly. A member "Value" is skipped like any unknown one, and the
      // answer then fails below for having no "value".
      if (Name != "value") return false;
      ReadList(static_cast<Sys::TClass>(Type), ItemClass, List);
      return true;
    });
    if (List == nullptr) throw EBadAnswer("the answer has no \"value\" member");
    // The returned value only refers to the list; List remains its owner. For anything but a list
    // class List stays null, which is how SolveReference tells the two cases apart.
    return Sys::TValue::From(List.get());
  }

  // The next value read in one run as Type, as a payload writer writes one value.
  Sys::TValue ReadPlainValue(Sys::PTypeInfo Type) { return FDeserializer.Read(Json(), Trelk::TTypeToken(Type)); }

  // The members of the object the body must be; Member reads the value of a member it
  // takes (returning true) and leaves the others to be skipped. A member taken twice is
  // an error.
  void ReadMembers(const std::function<bool(const std::string& Name)>& Member) {
    if (Json().Peek() != Trelk::TJsonToken::BeginObject) throw EBadAnswer("the answer must be a JSON object");
    std::vector<std::string> Taken;
    Json().ReadBeginObject();
    while (Json().HasNext()) {
      const std::string Name = Json().ReadName();
      // Names are compared without regard to case, before the second value is read: once "id" has
      // been taken, "ID" is an error. Names that Member refused are not recorded, so a skipped
      // member may occur again.
      for (const std::string& Seen : Taken)
        if (Sys::SameText(Seen, Name)) throw EBadAnswer(Sys::Format("member \"%s\" is given twice", QuoteAnswer(Name)));
      // The contract with Member: returning true means it has read exactly one value, returning
      // false means it has read nothing. Otherwise SkipValue or the next ReadName would start at
      // the wrong token.
      if (Member(Name))
        Taken.push_back(Name);
      else
        Json().SkipValue();
    }
    Json().ReadEndObject();
  }

 private:
  // A JSON array of ItemClass objects (or of the list's element class), each written by a
  // run of its own as the server's collection writer writes them, into a new list of
  // ListClass that refers to the items without owning them: they are the client's.
  void ReadList(Sys::TClass ListClass, Sys::TClass ItemClass, std::unique_ptr<Sys::TObject>& List) {
    if (Json().Peek() != Trelk::TJsonToken::BeginArray) throw EBadAnswer("\"value\" must be a JSON array");
    // Made by the explorer's factory directly and not through the deserializer, so the list is not
    // among CreatedObjects and Collect does not add it to the client's list. If an item fails, the
    // caller's pointer frees the list alone; the items read so far are still collected.
    List = FClient.Model().Explorer().ObjectFactory()->CreateInstance(ListClass);
    Sys::Assert(List != nullptr, "A list class of the client's answers can be created");
    Disown(*List);
    const Sys::TListOps* Ops = Trelk::FindListOps(ListClass);
    // TOrvidClient::List names the entity class itself, because a list of plain TObject pointers
    // says nothing about its items. Links pass null and rely on the element class of the member's
    // list.
    if (ItemClass == nullptr) ItemClass = Corvane::ListElementClass(ListClass);
    Sys::Assert(ItemClass != nullptr, "A list of the client's answers holds objects");
    Json().ReadBeginArray();
    while (Json().HasNext()) {
      // A null item is refused here too: [null] is an error and never puts a null pointer into the
      // list.
      if (Json().Peek() != Trelk::TJsonToken::BeginObject) throw EBadAnswer("a list item must be a JSON object");
      Ops->Add(List.get(), FDeserializer.Read(Json(), Trelk::TTypeToken(ItemClass)));
    }
    Json().ReadEndArray();
  }

  [[nodiscard]] static bool IsList(Sys::PTypeInfo Type) {
    // The cast to a class is valid only for instance types, so the tests before it must stay in
    // this order. A null type counts as no list.
    return Type != nullptr && Type->IsInstance() && Trelk::IsValueList(static_cast<Sys::TClass>(Type));
  }

  void Collect() noexcept {
    // Whether these objects are freed with the client is decided by the list's own ownership
    // setting, not here.
    Sys::TObjectList<Sys::TObject>& Returned = *FClient.FReturnedEntities;
    for (Sys::TObject* Obj : FDeserializer.CreatedObjects()) Returned.Add(Obj);
  }

  TOrvidClient& FClient;
  std::string FUrl;
  std::int32_t FStatusCode;
  std::string FContentType;
  Tavik::THttpResponse& FResponse;
  TOrvidJsonClientDeserializer FDeserializer;
  std::unique_ptr<Trelk::TJsonReader> FReader;
};

namespace {

// The whole body as one value of Type, as entity reads answer it; for a list class the
// list, which the caller owns.
template <class E>
Sys::TValue ReadWholeAnswer(TOrvidClient& Client, const Tavik::THttpRequest& Request, Tavik::THttpResponse& Response,
                            Sys::PTypeInfo Type, Sys::TClass ItemClass, std::unique_ptr<Sys::TObject>& List) {
  // Declared before the reader so that it outlives it. The reader's end does not invalidate the
  // value, because the objects it refers to have moved to the client's list.
  Sys::TValue Result;
  TClientAnswerReader Reader(Client, Request, Response);
  Reader.Run<E>([&](TClientAnswerReader& R) { Result = R.ReadAnswerValue(Type, ItemClass, List); });
  return Result;
}

// The body written as JSON by a client serializer; Write writes it.
template <class F>
Sys::TBytes WriteBody(const TOrvidClient& Client, F&& Write) {
  // The inner block ends the writer and the serializer before TakeBytes takes the stream's content
  // away, so nothing can still write to it.
  Sys::TBytesStream Stream;
  {
    Trelk::TJsonWriter Writer(Stream);
    TOrvidJsonClientSerializer Serializer(Client.Model());
    Serializer.SetForceProxyLoading(Client.ForceProxyLoading());
    Write(Serializer, Writer);
    Writer.Close();
  }
  return Stream.TakeBytes();
}

}  // namespace

// ---- TOrvidClient ----

TOrvidClient::TOrvidClient() : TOrvidClient(nullptr) {}

// A null model selects the shared default model. The model is kept by pointer and must outlive the
// client and its proxies. Returned entities belong to the client until
// SetReturnedInstancesOwnership says otherwise.
TOrvidClient::TOrvidClient(TOrvidCorvaneModel* AModel)
    : FModel(AModel != nullptr ? AModel : &TOrvidCorvaneModel::Default()),
      FHttpClient(std::make_unique<Tavik::THttpClient>()),
      FReturnedEntities(std::make_unique<Sys::TObjectList<Sys::TObject>>(true)),
      FMaxEagerFetchDepth(Corvane::TGlobalConfigs::GetInstance().MaxEagerFetchDepth()) {
  UpdateAuthorization();
}

TOrvidClient::~TOrvidClient() = default;

void TOrvidClient::SetReturnedInstancesOwnership(TInstanceOwnership Value) noexcept {
  FReturnedInstancesOwnership = Value;
  // The switch applies to the whole list, so it also changes who frees objects returned by earlier
  // calls. With None the client frees none of them, and the caller has to.
  FReturnedEntities->SetOwnsObjects(Value != TInstanceOwnership::None);
}

void TOrvidClient::SetUserName(std::string Value) {
  FUserName = std::move(Value);
  UpdateAuthorization();
}

void TOrvidClient::SetPassword(std::string Value) {
  FPassword = std::move(Value);
  UpdateAuthorization();
}

void TOrvidClient::UpdateAuthorization() {
  // Both parts are needed: with only a user name set, requests carry no authorization header. The
  // two setters may be called in either order, and clearing either value drops the header again.
  FBasicAuth = !FUserName.empty() && !FPassword.empty() ? Tavik::TTavikUtils::BasicAuthHeaderValue(FUserName, FPassword)
                                                        : std::string();
}

// Every request of the client, of its link solver and of its service proxies starts here, so a
// header added here reaches them all. Method and content are left to the caller.
std::unique_ptr<Tavik::THttpRequest> TOrvidClient::CreateRequest(std::string_view Url) {
  std::unique_ptr<Tavik::THttpRequest> Request = FHttpClient->CreateRequest();
  try {
    Request->SetUri(Url);
  } catch (const Tavik::UriBadFormatException&) {
    throw Tavik::UriBadFormatException(Tavik::TTavikUtils::UrlWithoutUserInfo(Url));  // the message quotes it
  }
  // The server is told the same depth against which SolveReference later checks links.
  Request->Headers().SetValue(ExpandLevelHeader, std::to_string(FMaxEagerFetchDepth));
  if (!FBasicAuth.empty()) Request->Headers().SetValue(AuthorizationHeader, FBasicAuth);
  return Request;
}

std::string TOrvidClient::EntitySetPath(Sys::TClass EntityClass) const {
  TOrvidEntityType* Type = FModel->GetEntityTypeByClass(EntityClass);
  const TOrvidEntitySet* Set = FModel->DefaultEntitySet(Type);
  if (Set == nullptr)
    throw EOrvidClientException(Sys::Format("Entity type \"%s\" has no entity set", Type->QualifiedName()));
  // The result is already encoded, so List and Count append to it as it stands. Encoding it again
  // would turn a %20 into %2520.
  return Tavik::TTavikUtils::PercentEncode(FModel->EntitySetUrl(*Set));
}

Sys::TObject* TOrvidClient::Get(Sys::TClass EntityClass, const Sys::TValue& Id) {
  const std::string Path = Tavik::TTavikUtils::PercentEncode(FModel->CanonicalUrl(EntityClass, Id));
  const auto Request = CreateRequest(TOrvidUtils::CombineUrlFast(FUri, Path));
  const auto Response = Send(*Request);
  // Only a missing entity gives null; any status other than 200 and 404 raises. The entity
  // returned is in the client's list, so under the default ownership the caller must not free it.
  if (Response->StatusCode() == 404) return nullptr;
  if (Response->StatusCode() != 200) throw EOrvidGetRequestException(*Request, *Response, *FModel);
  std::unique_ptr<Sys::TObject> NoList;
  Sys::TObject* Entity =
      ReadWholeAnswer<EOrvidGetRequestException>(*this, *Request, *Response, EntityClass, nullptr, NoList).AsObject();
  // An answer of 200 that yields no object is an error, so that null keeps its one meaning, "not
  // found".
  if (Entity == nullptr) throw EOrvidGetRequestException(Request->Uri(), 200, "the answer holds no entity");
  return Entity;
}

std::unique_ptr<Sys::TObject> TOrvidClient::List(Sys::TClass EntityClass, std::string_view Query,
                                                 Sys::TClass ListClass) {
  // ReadAnswerValue chooses the list form by this class. Any other class would be read as a single
  // value and leave Result null.
  Sys::Assert(Trelk::IsValueList(ListClass), "List fills a list class");
  std::string Url = TOrvidUtils::CombineUrlFast(FUri, EntitySetPath(EntityClass));
  // Query is used as given: the caller encodes it and leaves out the "?". For example "$top=5" is
  // appended as "?$top=5".
  if (!Query.empty()) Url.append("?").append(Query);
  const auto Request = CreateRequest(Url);
  const auto Response = Send(*Request);
  if (Response->StatusCode() != 200) throw EOrvidGetRequestException(*Request, *Response, *FModel);
  std::unique_ptr<Sys::TObject> Result;
  (void)ReadWholeAnswer<EOrvidGetRequestException>(*this, *Request, *Response, ListClass, EntityClass, Result);
  return Result;
}

std::unique_ptr<Sys::TList<Sys::TObject*>> TOrvidClient::List(Sys::TClass EntityClass, std::string_view Query) {
  std::unique_ptr<Sys::TObject> Result =
      List(EntityClass, Query, static_cast<Sys::TClass>(Sys::TypeInfo<Sys::TList<Sys::TObject*>>()));
  // The cast holds because the other overload created an instance of exactly the class passed to
  // it. The caller owns the list but not its items, which become invalid when the client frees
  // them.
  return std::unique_ptr<Sys::TList<Sys::TObject*>>(static_cast<Sys::TList<Sys::TObject*>*>(Result.release()));
}

std::int32_t TOrvidClient::Count(Sys::TClass EntityClass, std::string_view Query) {
  std::string Url =
      Tavik::TTavikUtils::CombineUrlFast(TOrvidUtils::CombineUrlFast(FUri, EntitySetPath(EntityClass)), "$count");
  if (!Query.empty()) Url.append("?").append(Query);
  const auto Request = CreateRequest(Url);
  const auto Response = Send(*Request);
  if (Response->StatusCode() != 200) throw EOrvidGetRequestException(*Request, *Response, *FModel);
  // The count comes as plain text and not as JSON, so no TClientAnswerReader is involved. "12"
  // gives 12, while "-1" and "many" raise with the text quoted.
  const std::string Text = Response->ContentAsString();
  std::int32_t Result = 0;
  if (!Sys::TryStrToInt(Text, Result) || Result < 0)
    throw EOrvidGetRequestException(Request->Uri(), 200,
                                    Sys::Format("\"%s\" is not a number of entities", QuoteAnswer(Text)));
  return Result;
}

std::unique_ptr<Tavik::THttpResponse> TOrvidClient::SendEntity(std::string_view Method, std::string_view Url,
                                                               Sys::TObject* Entity) {
  // The class the model holds for the entity's type, which is passed to the serializer as the
  // declared type of the value.
  const Sys::TClass DeclaredClass = FModel->GetEntityTypeClass(FModel->GetEntityTypeByClass(Entity->ClassType()));
  const auto Request = CreateRequest(Url);
  Request->SetRawMethod(Method);
  Request->SetContent(WriteBody(*this, [&](TOrvidJsonClientSerializer& Serializer, Trelk::TJsonWriter& Writer) {
    Serializer.Write(Sys::TValue::From(Entity), Trelk::TTypeToken(DeclaredClass), Writer);
  }));
  auto Response = Send(*Request);
  const std::int32_t Status = Response->StatusCode();
  // POST must create, so it accepts 201 only. MERGE may update (200) or create (201), and PUT
  // accepts 200 only.
  const bool Accepted = Method == "POST"    ? Status == 201
                        : Method == "MERGE" ? Status == 200 || Status == 201
                                            : Status == 200;
  if (!Accepted) throw EOrvidGetRequestException(*Request, *Response, *FModel);
  // The server has already answered 201 at this point. An exception from CheckLocation therefore
  // means that the key could not be taken over, not that the entity was refused.
  if (Status == 201) CheckLocation(*Request, *Response, Entity);
  return Response;
}

void TOrvidClient::CheckLocation(const Tavik::THttpRequest& Request, Tavik::THttpResponse& Response,
                                 Sys::TObject* Entity) {
  const std::string Url = MessageUrl(Request);
  std::string Location;
  if (!Response.Headers().GetIfExists("location", Location)) throw EOrvidMissingLocationHeader(Url);
  std::string LastSegment;
  try {
    const Tavik::TUri Parsed(Location);
    // The last segment alone is parsed as the entity's canonical URL; host and leading path are
    // ignored. A location without segments leaves it empty and ends in the error below.
    if (!Parsed.Segments().empty()) LastSegment = Parsed.Segments().back();
  } catch (const Tavik::UriBadFormatException&) {
    // an unparsable location is as invalid as one without a path
  }
  if (LastSegment.empty()) throw EOrvidInvalidLocationHeader(Url, Location);
  Sys::TClass Clazz = nullptr;
  Sys::Variant Id;
  FModel->ParseCanonicalUrl(LastSegment, Clazz, Id);
  // The entity takes the key the server gave it, when the location names its class.
  if (Entity->ClassType()->InheritsFrom(Clazz)) FModel->Explorer().SetIdValue(Entity, Id);
}

// Only the key comes back, through the Location header. The answer's body is not read, so other
// values the server changed do not reach the entity.
void TOrvidClient::Post(Sys::TObject* Entity) {
  Sys::Assert(Entity != nullptr, "Post needs an entity");
  (void)SendEntity("POST", TOrvidUtils::CombineUrlFast(FUri, EntitySetPath(Entity->ClassType())), Entity);
}

// The key within the entity selects what is replaced, so it must be set before the call. The
// answer's body is not read.
void TOrvidClient::Put(Sys::TObject* Entity) {
  Sys::Assert(Entity != nullptr, "Put needs an entity");
  const std::string Path = Tavik::TTavikUtils::PercentEncode(FModel->CanonicalUrl(Entity));
  (void)SendEntity("PUT", TOrvidUtils::CombineUrlFast(FUri, Path), Entity);
}

// Addressed by key like Put, but the server may answer 201 for an entity it had to create, and the
// entity then takes its key from the Location header.
void TOrvidClient::Merge(Sys::TObject* Entity) {
  Sys::Assert(Entity != nullptr, "Merge needs an entity");
  const std::string Path = Tavik::TTavikUtils::PercentEncode(FModel->CanonicalUrl(Entity));
  (void)SendEntity("MERGE", TOrvidUtils::CombineUrlFast(FUri, Path), Entity);
}

void TOrvidClient::Delete(Sys::TObject* Entity) {
  Sys::Assert(Entity != nullptr, "Delete needs an entity");
  const std::string Path = Tavik::TTavikUtils::PercentEncode(FModel->CanonicalUrl(Entity));
  const auto Request = CreateRequest(TOrvidUtils::CombineUrlFast(FUri, Path));
  Request->SetRawMethod("DELETE");
  const auto Response = Send(*Request);
  // 204 is the only success, so unlike in Get a 404 raises. The local object is not freed and
  // stays with its owner.
  if (Response->StatusCode() != 204) throw EOrvidGetRequestException(*Request, *Response, *FModel);
}

// ---- TClientReferenceSolver ----

Sys::TObject* TClientReferenceSolver::SolveReference(const std::string& Link, const Corvane::TRttiOptimization& Member,
                                                     std::int32_t Depth) {
  // A depth equal to the maximum is still fetched: with a maximum of 3, depth 3 sends a request
  // and depth 4 gives null without one.
  if (Depth > FClient.MaxEagerFetchDepth()) return nullptr;
  const auto Request = FClient.CreateRequest(TOrvidUtils::CombineUrlFast(FClient.Uri(), Link));
  const auto Response = FClient.Send(*Request);
  if (Response->StatusCode() != 200) throw EOrvidOperationRequestException(*Request, *Response, FClient.Model());
  std::unique_ptr<Sys::TObject> List;
  // A reader with a deserializer of its own handles this answer and collects its objects before
  // the outer reader continues. The member's type decides between a list and a single entity.
  Sys::TObject* Result = ReadWholeAnswer<EOrvidOperationRequestException>(FClient, *Request, *Response,
                                                                          Member.GetRealType(), nullptr, List)
                             .AsObject();
  // A list goes to the member that asked for it; an entity stays the client's.
  if (List != nullptr) return List.release();
  return Result;
}

Sys::TBytes TClientReferenceSolver::SolveBlob(const std::string& Link, const Corvane::TRttiOptimization&) {
  const auto Request = FClient.CreateRequest(TOrvidUtils::CombineUrlFast(FClient.Uri(), Link));
  const auto Response = FClient.Send(*Request);
  const std::int32_t Status = Response->StatusCode();
  if (Status != 200 && Status != 204) throw EOrvidOperationRequestException(*Request, *Response, FClient.Model());
  // 204 stands for a blob without content and gives empty bytes. Any other content is returned as
  // received, whatever its content type.
  return Status == 204 ? Sys::TBytes() : Response->ContentAsBytes();
}

// ---- Service contract proxies ----

// The handler behind a proxy: one call of a contract method becomes the request of its
// operation. Borrows the client and the contract (the model's).
class TServiceInvoker {
 public:
  // The interface type serves only for error messages; the controller supplies the actions and the
  // path.
  TServiceInvoker(TOrvidClient& AClient, Sys::PTypeInfo AInterfaceType, const TOrvidController& AController)
      : FClient(AClient), FInterfaceType(AInterfaceType), FController(AController) {}

  void Invoke(const Sys::TRttiMethod& Method, std::span<Sys::TValue> Args, Sys::TValue& Result);

 private:
  [[nodiscard]] std::string Query(const TOrvidAction& Action, std::span<Sys::TValue> Args) const;
  [[nodiscard]] Sys::TBytes Body(const TOrvidAction& Action, std::span<Sys::TValue> Args) const;
  [[nodiscard]] static Sys::TBytes StreamBody(const Sys::TValue& Arg);
  void ReadResult(const TOrvidAction& Action, const Tavik::THttpRequest& Request, Tavik::THttpResponse& Response,
                  std::span<Sys::TValue> Args, Sys::TValue& Result);

  TOrvidClient& FClient;
  Sys::PTypeInfo FInterfaceType;
  const TOrvidController& FController;
};

std::string TServiceInvoker::Query(const TOrvidAction& Action, std::span<Sys::TValue> Args) const {
  std::string Result;
  std::int32_t Index = 0;
  for (const TOrvidParamDef* Param : Action.Parameters()) {
    // The index moves on before the binding is tested, which keeps arguments and parameters in
    // step. With A from the body and B from the URI, A is skipped and B still gets Args[1].
    const Sys::TValue& Arg = Args[static_cast<std::size_t>(Index++)];
    if (Param->BindingMode() != TBindingMode::FromURI) continue;
    Result.append(Result.empty() ? "?" : "&");
    Result.append(Tavik::TTavikUtils::PercentEncode(Param->Name())).append("=");
    // Name and value are encoded separately, so a "&" or "=" inside a value cannot split the
    // query. Two URI parameters give the form ?X=1&Y=2.
    Result.append(Tavik::TTavikUtils::PercentEncode(BindValueToUrl(Arg, Param->RttiType(), *Param->UrlConverter())));
  }
  return Result;
}

Sys::TBytes TServiceInvoker::Body(const TOrvidAction& Action, std::span<Sys::TValue> Args) const {
  const TOwnedList<TOrvidParamDef>& Params = Action.Parameters();
  // A lone object parameter is the whole body. Everything else is wrapped by name: one integer N
  // of 5 gives {"N":5}. The count covers all parameters, so an object accompanied by a URI
  // parameter is wrapped as well.
  if (Params.Count() == 1 && Params[0]->RttiType() != nullptr && Params[0]->RttiType()->IsInstance() &&
      Params[0]->BindingMode() == TBindingMode::FromBody) {
    return WriteBody(FClient, [&](TOrvidJsonClientSerializer& Serializer, Trelk::TJsonWriter& Writer) {
      Serializer.Write(Args[0], Trelk::TTypeToken(Params[0]->RttiType()), Writer);
    });
  }
  return WriteBody(FClient, [&](TOrvidJsonClientSerializer& Serializer, Trelk::TJsonWriter& Writer) {
    Writer.WriteBeginObject();
    for (std::int32_t I = 0; I < Params.Count(); ++I) {
      const TOrvidParamDef& Param = *Params[I];
      if (Param.BindingMode() != TBindingMode::FromBody) continue;
      Writer.WriteName(Param.Name());
      Serializer.Write(Args[static_cast<std::size_t>(I)], Trelk::TTypeToken(Param.RttiType()), Writer);
    }
    Writer.WriteEndObject();
  });
}

// The whole content of the stream argument, from its start.
Sys::TBytes TServiceInvoker::StreamBody(const Sys::TValue& Arg) {
  // A null argument fails the cast as well and raises the same error as an object of another
  // class.
  auto* Stream = dynamic_cast<Sys::TStream*>(Arg.AsObject());
  if (Stream == nullptr) throw EOrvidClientException("The argument of a stream operation must be a stream");
  Sys::TBytesStream Body;
  Body.CopyFrom(*Stream, 0);
  return Body.TakeBytes();
}

void TServiceInvoker::Invoke(const Sys::TRttiMethod& Method, std::span<Sys::TValue> Args, Sys::TValue& Result) {
  const TOrvidAction* Action = FController.FindActionFromRttiMethod(Method.Name());
  if (Action == nullptr) throw EOrvidOperationNotFound(FInterfaceType->Name(), Method.Name());
  const std::int32_t ParamCount = Action->Parameters().Count();
  // Query, Body and ReadResult index Args by parameter position, so the counts must agree before
  // any of them runs.
  if (static_cast<std::size_t>(ParamCount) != Args.size())
    throw EOrvidWrongParameterCount(FController.Name(), Action->Name(), ParamCount,
                                    static_cast<std::int32_t>(Args.size()));
  const std::string Path =
      Tavik::TTavikUtils::PercentEncode(FController.Name()) + "/" + Tavik::TTavikUtils::PercentEncode(Action->Name());
  const auto Request = FClient.CreateRequest(TOrvidUtils::CombineUrlFast(FClient.Uri(), Path) + Query(*Action, Args));
  Request->SetRawMethod(Action->HttpMethod());
  // A stream is sent raw and goes before the JSON form. An operation with neither a stream nor a
  // body parameter gets no content; its URI parameters are already in the query.
  if (Action->IsParamStream())
    Request->SetContent(StreamBody(Args[0]));
  else if (Action->HasBinding(TBindingMode::FromBody))
    Request->SetContent(Body(*Action, Args));

  const auto Response = FClient.Send(*Request);
  const std::int32_t Status = Response->StatusCode();
  // A 404 passes for now because its meaning depends on the result: no object for a single-object
  // operation, an error for the others.
  if (Status != 200 && Status != 204 && Status != 404)
    throw EOrvidOperationRequestException(*Request, *Response, FClient.Model());
  if (Action->IsResultStream()) {
    if (Status == 404) throw EOrvidOperationRequestException(*Request, *Response, FClient.Model());
    // A new stream for the caller, empty when the answer had no content.
    auto Stream = std::make_unique<Sys::TBytesStream>(Status == 204 ? Sys::TBytes() : Response->ContentAsBytes());
    // Ownership leaves through Result: the caller of the proxy method has to free the stream.
    Result = Sys::TValue::From(static_cast<Sys::TStream*>(Stream.release()));
    return;
  }
  if (Action->IsResultCriteria()) throw EOrvidClientException("TCriteria result yet not supported in TOrvidClient");
  // A method without return value but with output parameters does not stop here, since its answer
  // still carries those parameters.
  if (Action->ReturnType() == nullptr && !Action->HasOutputParams()) {
    // Nothing to read; but a missing operation is not a success.
    if (Status == 404) throw EOrvidOperationRequestException(*Request, *Response, FClient.Model());
    return;
  }
  // Result and the output arguments keep the values they had before the call.
  if (Status == 204) return;
  ReadResult(*Action, *Request, *Response, Args, Result);
}

void TServiceInvoker::ReadResult(const TOrvidAction& Action, const Tavik::THttpRequest& Request,
                                 Tavik::THttpResponse& Response, std::span<Sys::TValue> Args, Sys::TValue& Result) {
  // Bare or wrapped exactly as the server's result writer decides.
  const Sys::PTypeInfo ReturnType = Action.ReturnType();
  TClientAnswerReader Reader(FClient, Request, Response);
  if (Action.IsResultSingleObject() && !FClient.Model().Explorer().IsValueList(ReturnType)) {
    // Result is left untouched, so a missing object is not an error for the caller.
    if (Response.StatusCode() == 404) return;  // no object
    Reader.Run<EOrvidOperationRequestException>([&](TClientAnswerReader& R) { Result = R.ReadPlainValue(ReturnType); });
    return;
  }
  if (Response.StatusCode() == 404) throw EOrvidOperationRequestException(Request, Response, FClient.Model());
  // With output parameters the return value is called "result" and stands beside them, as in
  // {"result":3,"Total":9}; without them the answer is {"value":3}.
  const std::string_view ResultName = Action.HasOutputParams() ? "result" : "value";
  Reader.Run<EOrvidOperationRequestException>([&](TClientAnswerReader& R) {
    R.ReadMembers([&](const std::string& Name) {
      if (Name == ResultName) {
        if (ReturnType == nullptr) return false;
        Result = R.ReadPlainValue(ReturnType);
        return true;
      }
      const std::int32_t Index = Action.IndexOfParameter(Name);
      if (Index < 0) return false;
      // Written into the caller's span, which is how output parameters reach the proxy's caller.
      // Names that match no parameter are skipped.
      Args[static_cast<std::size_t>(Index)] = R.ReadPlainValue(Action.Parameters()[Index]->RttiType());
      return true;
    });
  });
}

Sys::TValue TOrvidClient::GetServiceInterface(Sys::PTypeInfo InterfaceType) {
  if (InterfaceType == nullptr || !InterfaceType->IsInterface())
    throw EOrvidInvalidServiceType(InterfaceType != nullptr ? InterfaceType->Name() : std::string("nil"));
  // This cast relies on the IsInterface test above. The remaining checks come before any proxy is
  // made, so each cause has its own exception.
  const auto& Interface = static_cast<const Sys::TRttiInterfaceType&>(*InterfaceType);
  if (!Interface.HasGuid()) throw EOrvidServiceInterfaceWithoutGuid(Interface.Name());
  const TOrvidController* Controller = FModel->FindControllerByInterface(InterfaceType);
  if (Controller == nullptr) throw EOrvidInterfaceServiceNotFound(Interface.Name());
  if (!Interface.CanCreateProxy()) throw EOrvidVirtualInterfaceFailed(Interface.Name());
  // The proxy's handler shares ownership of the invoker, which lives as long as the handler does.
  // The invoker only borrows the client and the controller, so client and model must outlive the
  // proxy.
  auto Invoker = std::make_shared<TServiceInvoker>(*this, InterfaceType, *Controller);
  Sys::TValue Proxy = Interface.CreateProxy([Invoker](const Sys::TRttiMethod& Method, std::span<Sys::TValue> Args,
                                                      Sys::TValue& Result) { Invoker->Invoke(Method, Args, Result); });
  if (Proxy.IsEmpty()) throw EOrvidVirtualInterfaceFailed(Interface.Name());
  return Proxy;
}

}  // namespace Orvid
