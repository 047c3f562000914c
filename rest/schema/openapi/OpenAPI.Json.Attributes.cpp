// Registration of the OpenAPI document model with reflection. The fields are registered
// in declared order and the JSON-visible properties of a parameter after them: that order
// is the order of the members in the JSON text.
#include "rest/schema/openapi/OpenAPI.Json.Attributes.h"

#include <mutex>

#include "platform/Sys.Rtti.h"
#include "rest/schema/openapi/OpenAPI.Document.h"

namespace OpenAPI {

namespace {

using Trelk::JsonIgnoreAttribute;
using Trelk::JsonIncludeAttribute;
using Trelk::JsonPropertyAttribute;
using Trelk::TInclusionMode;

// Gives reflection the type information and attributes that the JSON converters later look up for
// the document model. RegisterEnumeration attaches the JSON texts to an enumeration, and
// RegisterModelClass attaches the inclusion and naming rules to a class. RegisterOpenApiTypes
// calls both inside a single guarded run and chains the members on the builder it gets back. Lists
// and dictionaries are registered plainly, because their content is written as elements or entries
// and not as named members.
template <class E>
void RegisterEnumeration(std::string_view Name, std::initializer_list<std::string_view> Members,
                         std::vector<std::string> JsonTexts) {
  const Sys::PTypeInfo Type = Sys::RegisterEnumeration<E>(Name, Members);
  // The registration returns the type as read-only, so the cast is needed to add to it. The
  // attribute is handed over with its ownership.
  Sys::Detail::TRttiBuild::AddAttribute(const_cast<Sys::TRttiType&>(*Type),
                                        std::make_unique<Trelk::JsonEnumValuesAttribute>(std::move(JsonTexts)));
}

// A class of the model: camel-case names, default values left out.
template <class T, class Parent = Sys::TObject>
Sys::TClassBuilder<T> RegisterModelClass(std::string_view Name) {
  // Both attributes sit on the class and so cover the members chained afterwards, unless a member
  // carries an attribute of its own. The builder is returned so that the caller can go on with
  // Field and Property.
  return Sys::RegisterClass<T, Parent>(Name)
      .template Attr<OAJsonInclusionAttribute>()
      .template Attr<OAJsonNamingAttribute>();
}

}  // namespace

// The fields are private: this function is their classes' friend (and so is the lambda
// inside it).
void RegisterOpenApiTypes() {
  // Each new converter registry calls this function, so the flag keeps the types from being
  // registered twice. Threads that arrive during the first run wait until it ends. If the run
  // throws, the flag stays unset and the next call starts again from the top.
  static std::once_flag Once;
  std::call_once(Once, [] {
    // These calls come first because classes below name framework and schema types as their
    // parents, such as JsonIncludeAttribute and Orvid::TJsonSchema.
    Trelk::RegisterJsonSerializationTypes();
    Orvid::RegisterJSchemaTypes();
    // The base is given as parent so that reflection knows this class as a kind of
    // JsonIncludeAttribute. The naming attribute is handled the same way.
    Sys::RegisterClass<OAJsonInclusionAttribute, JsonIncludeAttribute>(
        "OpenAPI.Json.Attributes.OAJsonInclusionAttribute");
    Sys::RegisterClass<OAJsonNamingAttribute, Trelk::JsonNamingStrategyAttribute>(
        "OpenAPI.Json.Attributes.OAJsonNamingAttribute");

    RegisterEnumeration<TLocation>("OpenAPI.Types.TLocation", {"Body", "Query", "Path", "Header", "FormData"},
                                   {"body", "query", "path", "header", "formData"});
    RegisterEnumeration<TProtocol>("OpenAPI.Types.TProtocol", {"Http", "Https", "Ws", "Wss"},
                                   {"http", "https", "ws", "wss"});
    RegisterEnumeration<TCollectionFormat>("OpenAPI.Types.TCollectionFormat", {"CSV", "SSV", "TSV", "Pipes", "Multi"},
                                           {"csv", "ssv", "tsv", "pipes", "multi"});
    RegisterEnumeration<TSecuritySchemeType>("OpenAPI.Types.TSecuritySchemeType", {"Basic", "ApiKey", "Oauth2"},
                                             {"basic", "apiKey", "oauth2"});
    // The texts are spelled out because they don't always follow from the names: App is written as
    // "application".
    RegisterEnumeration<TSecurityFlow>("OpenAPI.Types.TSecurityFlow",
                                       {"None", "Implicit", "Password", "App", "AccessCode"},
                                       {"none", "implicit", "password", "application", "accessCode"});
    // The set carries no texts itself; TProtocolsConverter reads them from the attribute on
    // TProtocol.
    Sys::RegisterSet<TProtocols, TProtocol>("OpenAPI.Types.TProtocols");

    Sys::RegisterClass<TOpenAPIStrings, Sys::TList<std::string>>("OpenAPI.Types.TOpenAPIStrings");
    // The parent matters here: TJsonSchemaConverterFactory accepts a class by its descent from
    // TJsonSchema, and that sends a file schema to the schema writer. No fields are registered,
    // since that writer doesn't go through them here.
    Sys::RegisterClass<TFileSchema, Orvid::TJsonSchema>("OpenAPI.Types.TFileSchema");

    RegisterModelClass<TExternalDoc>("OpenAPI.Classes.TExternalDoc")
        .Field<&TExternalDoc::FDescription>("FDescription")
        .Field<&TExternalDoc::FUrl>("FUrl");
    RegisterModelClass<TTag>("OpenAPI.Classes.TTag")
        .Field<&TTag::FName>("FName")
        .Field<&TTag::FDescription>("FDescription")
        .Field<&TTag::FExternalDocs>("FExternalDocs");
    Sys::RegisterClass<TTags, Sys::TObjectList<TTag>>("OpenAPI.Classes.TTags");
    Sys::RegisterClass<TMimeTypes, Sys::TList<std::string>>("OpenAPI.Classes.TMimeTypes");
    // A dictionary class gets no naming attribute: its keys are data, and TDictionaryConverter
    // writes them unchanged.
    Sys::RegisterClass<THeaders>("OpenAPI.Classes.THeaders");
    // A response built without a schema, as the builder does for status 204, holds null in FSchema
    // and so writes no "schema" member.
    RegisterModelClass<TResponse>("OpenAPI.Classes.TResponse")
        .Field<&TResponse::FDescription>("FDescription")
        .Field<&TResponse::FSchema>("FSchema")
        .Field<&TResponse::FHeaders>("FHeaders");
    Sys::RegisterClass<TResponses>("OpenAPI.Classes.TResponses");

    RegisterModelClass<TInfo::TContact>("OpenAPI.Classes.Info.TInfo.TContact")
        .Field<&TInfo::TContact::FName>("FName")
        .Field<&TInfo::TContact::FEmail>("FEmail")
        .Field<&TInfo::TContact::FUrl>("FUrl");
    RegisterModelClass<TInfo::TLicense>("OpenAPI.Classes.Info.TInfo.TLicense")
        .Field<&TInfo::TLicense::FName>("FName")
        .Field<&TInfo::TLicense::FUrl>("FUrl");
    // The order of this chain fixes the text: description, version, title, termsOfService,
    // contact, license. Moving a line moves the member in the JSON.
    RegisterModelClass<TInfo>("OpenAPI.Classes.Info.TInfo")
        .Field<&TInfo::FDescription>("FDescription")
        .Field<&TInfo::FVersion>("FVersion")
        .Field<&TInfo::FTitle>("FTitle")
        .Field<&TInfo::FTermsOfService>("FTermsOfService")
        .Field<&TInfo::FContact>("FContact")
        .Field<&TInfo::FLicense>("FLicense");

    // An Attr applies to the member named just before it. FIn is always written because Body has
    // the value 0 and the class rule would drop it as a default. Three fields are ignored because
    // the properties AllowEmptyValue, CollectionFormat and JsonSchema stand for them under the
    // same JSON names. A JsonPropertyAttribute with a text sets the name, and without one the
    // naming rule applies: ExclusiveMaximum becomes exclusiveMaximum. DefaultNum and DefaultStr
    // share the name "default", so at most one of them may have a value to write for a given
    // parameter.
    RegisterModelClass<TParameter>("OpenAPI.Classes.Parameter.TParameter")
        .Field<&TParameter::FIn>("FIn")
        .Attr<JsonIncludeAttribute>(TInclusionMode::Always)
        .Field<&TParameter::FName>("FName")
        .Field<&TParameter::FDescription>("FDescription")
        .Field<&TParameter::FRequired>("FRequired")
        .Field<&TParameter::FAllowEmptyValue>("FAllowEmptyValue")
        .Attr<JsonIgnoreAttribute>()
        .Field<&TParameter::FCollectionFormat>("FCollectionFormat")
        .Attr<JsonIgnoreAttribute>()
        .Field<&TParameter::FSchema>("FSchema")
        .Attr<JsonIgnoreAttribute>()
        .Property<&TParameter::JsonSchema>("JsonSchema")
        .Attr<JsonPropertyAttribute>("schema")
        .Property<&TParameter::Type>("Type")
        .Attr<JsonPropertyAttribute>()
        .Property<&TParameter::Format>("Format")
        .Attr<JsonPropertyAttribute>()
        .Property<&TParameter::AllowEmptyValue>("AllowEmptyValue")
        .Attr<JsonPropertyAttribute>()
        .Property<&TParameter::Items>("Items")
        .Attr<JsonPropertyAttribute>()
        .Property<&TParameter::CollectionFormat, &TParameter::SetCollectionFormat>("CollectionFormat")
        .Attr<JsonPropertyAttribute>()
        .Property<&TParameter::DefaultNum>("DefaultNum")
        .Attr<JsonPropertyAttribute>("default")
        .Property<&TParameter::DefaultStr>("DefaultStr")
        .Attr<JsonPropertyAttribute>("default")
        .Property<&TParameter::Maximum>("Maximum")
        .Attr<JsonPropertyAttribute>()
        .Property<&TParameter::ExclusiveMaximum>("ExclusiveMaximum")
        .Attr<JsonPropertyAttribute>()
        .Property<&TParameter::Minimum>("Minimum")
        .Attr<JsonPropertyAttribute>()
        .Property<&TParameter::ExclusiveMinimum>("ExclusiveMinimum")
        .Attr<JsonPropertyAttribute>()
        .Property<&TParameter::MaxLength>("MaxLength")
        .Attr<JsonPropertyAttribute>()
        .Property<&TParameter::MinLength>("MinLength")
        .Attr<JsonPropertyAttribute>()
        .Property<&TParameter::Pattern>("Pattern")
        .Attr<JsonPropertyAttribute>()
        .Property<&TParameter::MaxItems>("MaxItems")
        .Attr<JsonPropertyAttribute>()
        .Property<&TParameter::MinItems>("MinItems")
        .Attr<JsonPropertyAttribute>()
        .Property<&TParameter::UniqueItems>("UniqueItems")
        .Attr<JsonPropertyAttribute>()
        .Property<&TParameter::Enum>("Enum")
        .Attr<JsonPropertyAttribute>()
        .Property<&TParameter::MultipleOf>("MultipleOf")
        .Attr<JsonPropertyAttribute>();
    Sys::RegisterClass<TParameters>("OpenAPI.Classes.Parameter.TParameters");

    Sys::RegisterClass<TScopeNames, Sys::TList<std::string>>("OpenAPI.Classes.Security.TScopeNames");
    Sys::RegisterClass<TSecurityRequirement>("OpenAPI.Classes.Security.TSecurityRequirement");
    // A list whose elements are dictionaries: each TSecurityRequirement goes through
    // TDictionaryConverter and becomes a JSON object.
    Sys::RegisterClass<TSecurityRequirements, Sys::TObjectList<TSecurityRequirement>>(
        "OpenAPI.Classes.Security.TSecurityRequirements");
    Sys::RegisterClass<TScopes>("OpenAPI.Classes.Security.TScopes");
    // FIn has no Always here, unlike in TParameter, so a scheme that leaves it at its default
    // writes no "in".
    RegisterModelClass<TSecurityDefinition>("OpenAPI.Classes.Security.TSecurityDefinition")
        .Field<&TSecurityDefinition::FType>("FType")
        // Always written: a scheme without its type is no valid scheme, and "basic" is the first value.
        .Attr<JsonIncludeAttribute>(TInclusionMode::Always)
        .Field<&TSecurityDefinition::FName>("FName")
        .Field<&TSecurityDefinition::FDescription>("FDescription")
        .Field<&TSecurityDefinition::FIn>("FIn")
        .Field<&TSecurityDefinition::FAuthorizationUrl>("FAuthorizationUrl")
        .Field<&TSecurityDefinition::FTokenUrl>("FTokenUrl")
        .Field<&TSecurityDefinition::FFlow>("FFlow")
        .Field<&TSecurityDefinition::FScopes>("FScopes");
    Sys::RegisterClass<TSecurityDefinitions>("OpenAPI.Classes.Security.TSecurityDefinitions");

    // FProtocols needs an explicit name, since the naming rule would give "protocols" while
    // OpenAPI 2.0 calls the member "schemes". TDocument calls its own field FSchemes and needs no
    // such attribute.
    RegisterModelClass<TOperation>("OpenAPI.Classes.Operation.TOperation")
        .Field<&TOperation::FTags>("FTags")
        .Field<&TOperation::FSummary>("FSummary")
        .Field<&TOperation::FDescription>("FDescription")
        .Field<&TOperation::FOperationId>("FOperationId")
        .Field<&TOperation::FExternalDocs>("FExternalDocs")
        .Field<&TOperation::FConsumes>("FConsumes")
        .Field<&TOperation::FProduces>("FProduces")
        .Field<&TOperation::FParameters>("FParameters")
        .Field<&TOperation::FProtocols>("FProtocols")
        .Attr<JsonPropertyAttribute>("schemes")
        .Field<&TOperation::FResponses>("FResponses")
        .Field<&TOperation::FSecurity>("FSecurity")
        .Field<&TOperation::FDeprecated>("FDeprecated");

    // The field names supply the method keys, FGet becoming "get", so renaming a field changes the
    // document. Methods without an operation are null and left out.
    RegisterModelClass<TPathItem>("OpenAPI.Classes.Path.TPathItem")
        .Field<&TPathItem::FGet>("FGet")
        .Field<&TPathItem::FPost>("FPost")
        .Field<&TPathItem::FPut>("FPut")
        .Field<&TPathItem::FDelete>("FDelete")
        .Field<&TPathItem::FOptions>("FOptions")
        .Field<&TPathItem::FHead>("FHead")
        .Field<&TPathItem::FPatch>("FPatch")
        .Field<&TPathItem::FParameters>("FParameters");
    // The keys are path templates such as "/Name({Id})", which must reach the text without any
    // change of case.
    Sys::RegisterClass<TPaths>("OpenAPI.Classes.Path.TPaths");

    // The root object, whose first member is "swagger". FDefinitions holds the shared schemas that
    // references elsewhere in the document point to, so it has to be written along with the paths.
    RegisterModelClass<TDocument>("OpenAPI.Document.TDocument")
        .Field<&TDocument::FSwagger>("FSwagger")
        .Field<&TDocument::FInfo>("FInfo")
        .Field<&TDocument::FHost>("FHost")
        .Field<&TDocument::FBasePath>("FBasePath")
        .Field<&TDocument::FTags>("FTags")
        .Field<&TDocument::FSchemes>("FSchemes")
        .Field<&TDocument::FConsumes>("FConsumes")
        .Field<&TDocument::FProduces>("FProduces")
        .Field<&TDocument::FPaths>("FPaths")
        .Field<&TDocument::FSecurityDefinitions>("FSecurityDefinitions")
        .Field<&TDocument::FDefinitions>("FDefinitions")
        .Field<&TDocument::FParameters>("FParameters")
        .Field<&TDocument::FResponses>("FResponses")
        .Field<&TDocument::FSecurity>("FSecurity")
        .Field<&TDocument::FExternalDocs>("FExternalDocs");
  });
}

}  // namespace OpenAPI
