// The typed client of a REST server of this system: reads, lists, counts, creates,
// replaces, merges and deletes entities of an ORM-backed model over HTTP, and hands out
// proxies of service contracts whose calls become the requests of their operations. URLs
// come from the same model the server uses; bodies are written by the client serializer
// and answers read by the client deserializer. Transport is Tavik's HTTP client.
//
// Answers are untrusted: a body that is not what the request asked for (malformed,
// truncated, of another content type, naming a type that is not the one expected) and
// every status the operation does not accept become an EOrvidClientRequestException
// carrying the status and, for a JSON error body, the server's code and message.
//
//   TOrvidClient Client;  // the default model
//   Client.SetUri("http://localhost:8080/api");
//   auto Customers = Client.List<Demo::TCustomer>("$filter=City eq 'Berlin'");
//   auto Service = Client.GetService<IDemoService>();
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "http/Tavik.Http.Client.h"
#include "platform/Sys.Collections.h"
#include "rest/model/Orvid.Corvane.Model.h"
#include "rest/model/Orvid.Json.Solver.h"

namespace Orvid {

// ---- Errors ----

SYS_DECLARE_EXCEPTION(EOrvidClientException, EOrvidException);
SYS_DECLARE_EXCEPTION_MSG(EOrvidVirtualInterfaceFailed, EOrvidClientException,
                          "Error when creating virtual interface. Could not retrieve interface \"%s\"");
SYS_DECLARE_EXCEPTION_MSG(EOrvidInterfaceServiceNotFound, EOrvidClientException,
                          "Interface \"%s\" not registered as a service contract.");
SYS_DECLARE_EXCEPTION_MSG(EOrvidOperationNotFound, EOrvidClientException, "Operation \"%s.%s\" not found in model.");
SYS_DECLARE_EXCEPTION_MSG(EOrvidWrongParameterCount, EOrvidClientException,
                          "Incorret parameter count for Operation \"%s.%s\". Expected: %d, actual: %d");
SYS_DECLARE_EXCEPTION_MSG(EOrvidMissingLocationHeader, EOrvidClientException,
                          "Missing Location header after POSTing to address \"%s\"");
SYS_DECLARE_EXCEPTION_MSG(EOrvidInvalidLocationHeader, EOrvidClientException,
                          "Invalid Location header after POSTing to address \"%s\". Header value \"%s\"");

// An answer the client does not accept: a status the operation does not expect, or a body
// it cannot read. Everything is taken when the exception is made; it keeps no request or
// response. URLs in it never carry user information.
class EOrvidClientRequestException : public EOrvidClientException {
  SYS_EXCEPTION_CLASS(EOrvidClientRequestException, EOrvidClientException)
 public:
  // From an answer with an unexpected status: a body of content type exactly
  // "application/json" is read as an error body (code and message); any other body gives
  // the status reason as message. An error body that cannot be read counts as none.
  EOrvidClientRequestException(const Tavik::THttpRequest& Request, Tavik::THttpResponse& Response,
                               const TOrvidModel& Model);
  // From an answer the client could not read: Why says what was wrong with it.
  EOrvidClientRequestException(std::string_view Url, std::int32_t AStatusCode, std::string_view Why);

  [[nodiscard]] std::int32_t StatusCode() const noexcept { return FStatusCode; }
  // The server's error code ("" when the answer carried none); hides the class-derived
  // code of EOrvidException.
  [[nodiscard]] const std::string& ErrorCode() const noexcept { return FServerErrorCode; }
  [[nodiscard]] const std::string& ErrorMessage() const noexcept { return FErrorMessage; }

 private:
  void Compose(std::string_view Url);

  std::int32_t FStatusCode = 0;
  std::string FServerErrorCode;
  std::string FErrorMessage;
};

// Failed entity operations: get, list, count, post, put, merge, delete.
class EOrvidGetRequestException : public EOrvidClientRequestException {
  SYS_EXCEPTION_CLASS(EOrvidGetRequestException, EOrvidClientRequestException)
 public:
  using EOrvidClientRequestException::EOrvidClientRequestException;
};

// Failed service operation calls and failed fetches of references and blobs.
class EOrvidOperationRequestException : public EOrvidClientRequestException {
  SYS_EXCEPTION_CLASS(EOrvidOperationRequestException, EOrvidClientRequestException)
 public:
  using EOrvidClientRequestException::EOrvidClientRequestException;
};

// Who frees the objects that answers created.
enum class TInstanceOwnership : std::uint8_t { None, Entities };

// One per thread: the returned-entities list and the credentials are unguarded. Borrows
// the model, which must outlive it; owns its HTTP client and, under ownership Entities,
// every object that answers created (also those of lazy members loaded later, which
// reach back into the client: it must outlive the objects it returned and the proxies
// it handed out).
class TOrvidClient {
 public:
  template <class T>
  [[nodiscard]] static Sys::TClass ClassOf() {
    return static_cast<Sys::TClass>(Sys::TypeInfo<T>());
  }

  // The registry's default ORM-backed model.
  TOrvidClient();
  // Model nullptr: the default model.
  explicit TOrvidClient(TOrvidCorvaneModel* AModel);
  TOrvidClient(const TOrvidClient&) = delete;
  TOrvidClient& operator=(const TOrvidClient&) = delete;
  ~TOrvidClient();

  // The server's root URL, to which every request's relative path is joined.
  [[nodiscard]] const std::string& Uri() const noexcept { return FUri; }
  void SetUri(std::string Value) { FUri = std::move(Value); }
  [[nodiscard]] TOrvidCorvaneModel& Model() const noexcept { return *FModel; }
  [[nodiscard]] Tavik::THttpClient& HttpClient() const noexcept { return *FHttpClient; }
  // Every object an answer created and no other object owns, in the order read.
  [[nodiscard]] const Sys::TObjectList<Sys::TObject>& ReturnedEntities() const noexcept { return *FReturnedEntities; }
  [[nodiscard]] TInstanceOwnership ReturnedInstancesOwnership() const noexcept { return FReturnedInstancesOwnership; }
  void SetReturnedInstancesOwnership(TInstanceOwnership Value) noexcept;
  // Association levels the server is asked to expand ("Orvid-ExpandLevel") and beyond
  // which references are left unresolved; the ORM's MaxEagerFetchDepth when created.
  [[nodiscard]] std::int32_t MaxEagerFetchDepth() const noexcept { return FMaxEagerFetchDepth; }
  // Basic credentials, sent only when both are set. Never part of a message.
  [[nodiscard]] const std::string& UserName() const noexcept { return FUserName; }
  void SetUserName(std::string Value);
  [[nodiscard]] const std::string& Password() const noexcept { return FPassword; }
  void SetPassword(std::string Value);
  // Load lazy associations when writing entity bodies.
  [[nodiscard]] bool ForceProxyLoading() const noexcept { return FForceProxyLoading; }
  void SetForceProxyLoading(bool Value) noexcept { FForceProxyLoading = Value; }

  // The entity of EntityClass with key Id (a TValueArray for a composite key); nullptr
  // when the server answers 404. The entity belongs as ReturnedInstancesOwnership says.
  [[nodiscard]] Sys::TObject* Get(Sys::TClass EntityClass, const Sys::TValue& Id);
  template <class T>
  [[nodiscard]] T* Get(const Sys::TValue& Id) {
    return static_cast<T*>(Get(ClassOf<T>(), Id));
  }
  // The entities of EntityClass's default entity set; Query ("$filter=...&$top=5") is
  // appended unchanged. The list is the caller's and owns none of its items.
  [[nodiscard]] std::unique_ptr<Sys::TObject> List(Sys::TClass EntityClass, std::string_view Query,
                                                   Sys::TClass ListClass);
  [[nodiscard]] std::unique_ptr<Sys::TList<Sys::TObject*>> List(Sys::TClass EntityClass, std::string_view Query = {});
  template <class T>
  [[nodiscard]] std::unique_ptr<Sys::TList<T*>> List(std::string_view Query = {}) {
    std::unique_ptr<Sys::TObject> Result = List(ClassOf<T>(), Query, ClassOf<Sys::TList<T*>>());
    return std::unique_ptr<Sys::TList<T*>>(static_cast<Sys::TList<T*>*>(Result.release()));
  }
  // The number of entities of the set that Query selects.
  [[nodiscard]] std::int32_t Count(Sys::TClass EntityClass, std::string_view Query = {});
  template <class T>
  [[nodiscard]] std::int32_t Count(std::string_view Query = {}) {
    return Count(ClassOf<T>(), Query);
  }
  // Creates the entity on the server (201 with a location). The entity stays the
  // caller's and takes the key the location names.
  void Post(Sys::TObject* Entity);
  // Replaces the entity (200).
  void Put(Sys::TObject* Entity);
  // Merges the entity into the server's (200, or 201 with a location, as Post).
  void Merge(Sys::TObject* Entity);
  // Deletes the entity (204).
  void Delete(Sys::TObject* Entity);

  // A proxy implementing the contract interface InterfaceType, as an interface value;
  // EOrvidInvalidServiceType, EOrvidServiceInterfaceWithoutGuid,
  // EOrvidInterfaceServiceNotFound, EOrvidVirtualInterfaceFailed.
  [[nodiscard]] Sys::TValue GetServiceInterface(Sys::PTypeInfo InterfaceType);
  template <class I>
  [[nodiscard]] std::shared_ptr<I> GetService() {
    return GetServiceInterface(Sys::TypeInfo<I>()).template AsType<std::shared_ptr<I>>();
  }

 private:
  friend class TClientReferenceSolver;
  friend class TClientAnswerReader;
  friend class TServiceInvoker;

  // A request with the client's headers ("Orvid-ExpandLevel", credentials) for Url.
  [[nodiscard]] std::unique_ptr<Tavik::THttpRequest> CreateRequest(std::string_view Url);
  [[nodiscard]] std::unique_ptr<Tavik::THttpResponse> Send(Tavik::THttpRequest& Request) {
    return FHttpClient->Send(Request);
  }
  void UpdateAuthorization();
  [[nodiscard]] std::string EntitySetPath(Sys::TClass EntityClass) const;
  [[nodiscard]] std::unique_ptr<Tavik::THttpResponse> SendEntity(std::string_view Method, std::string_view Url,
                                                                 Sys::TObject* Entity);
  void CheckLocation(const Tavik::THttpRequest& Request, Tavik::THttpResponse& Response, Sys::TObject* Entity);

  std::string FUri;
  TOrvidCorvaneModel* FModel;  // borrowed, never null
  std::unique_ptr<Tavik::THttpClient> FHttpClient;
  std::unique_ptr<Sys::TObjectList<Sys::TObject>> FReturnedEntities;
  TInstanceOwnership FReturnedInstancesOwnership = TInstanceOwnership::Entities;
  std::int32_t FMaxEagerFetchDepth;
  std::string FPassword;
  std::string FUserName;
  std::string FBasicAuth;  // the "authorization" value; empty: none is sent
  bool FForceProxyLoading = false;
};

// Fetches what an answer holds only as a link (a lazy association, a blob) while, or
// after, it is read. Borrows the client, which must outlive it and the lazy members that
// hold it.
class TClientReferenceSolver final : public IJsonReferenceSolver {
 public:
  explicit TClientReferenceSolver(TOrvidClient& AClient) : FClient(AClient) {}

  // nullptr without a request when Depth is beyond the client's MaxEagerFetchDepth.
  [[nodiscard]] Sys::TObject* SolveReference(const std::string& Link, const Corvane::TRttiOptimization& Member,
                                             std::int32_t Depth) override;
  [[nodiscard]] Sys::TBytes SolveBlob(const std::string& Link, const Corvane::TRttiOptimization& Member) override;

 private:
  TOrvidClient& FClient;
};

}  // namespace Orvid
