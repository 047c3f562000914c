// The Foundation URL loader: NSMutableURLRequest, NSURLConnection's synchronous send,
// NSHTTPURLResponse, NSData and NSError mapped onto IMacUrlLoader.
#include "http/Tavik.Mac.UrlLoader.h"

#import <Foundation/Foundation.h>

namespace Tavik {

namespace {

NSString* ToNSSTR(const std::string& Text) {
  return [[NSString alloc] initWithBytes:Text.data() length:Text.size() encoding:NSUTF8StringEncoding];
}

std::string FromNSString(NSString* Text) {
  if (Text == nil) return {};
  const char* Utf8 = [Text UTF8String];
  return Utf8 != nullptr ? std::string(Utf8) : std::string();
}

std::optional<std::string> OptionalText(NSString* Text) {
  if (Text == nil) return std::nullopt;
  return FromNSString(Text);
}

// Holds an NSData for as long as the engine needs it.
class TFoundationData final : public IMacData {
 public:
  explicit TFoundationData(NSData* Data) : FData(Data) {}
  std::int64_t Length() const override { return static_cast<std::int64_t>([FData length]); }
  void GetBytes(std::int64_t Position, std::int64_t Count, void* Buffer) const override {
    [FData getBytes:Buffer range:NSMakeRange(static_cast<NSUInteger>(Position), static_cast<NSUInteger>(Count))];
  }
  NSData* Data() const { return FData; }

 private:
  NSData* FData;  // strong reference (ARC)
};

class TFoundationUrlLoader final : public IMacUrlLoader {
 public:
  std::shared_ptr<IMacData> CreateDataNoCopy(const std::uint8_t* Bytes, std::int64_t Length) override {
    NSData* Data = [NSData dataWithBytesNoCopy:const_cast<std::uint8_t*>(Bytes)
                                        length:static_cast<NSUInteger>(Length)
                                  freeWhenDone:NO];
    if (Data == nil) return nullptr;
    return std::make_shared<TFoundationData>(Data);
  }

  TMacLoadResult SendSynchronousRequest(const TMacUrlRequest& Request) override {
    @autoreleasepool {
      NSURL* Url = [NSURL URLWithString:ToNSSTR(Request.Url)];
      NSMutableURLRequest* Platform = [NSMutableURLRequest requestWithURL:Url];
      if (!Request.HttpMethod.empty()) [Platform setHTTPMethod:ToNSSTR(Request.HttpMethod)];
      [Platform setTimeoutInterval:Request.TimeoutInterval];
      if (Request.HttpBody)
        [Platform setHTTPBody:static_cast<const TFoundationData&>(*Request.HttpBody).Data()];
      for (const auto& [Name, Value] : Request.HeaderFields)
        [Platform setValue:ToNSSTR(Value) forHTTPHeaderField:ToNSSTR(Name)];

      NSURLResponse* Response = nil;
      NSError* Error = nil;
      NSData* Data = [NSURLConnection sendSynchronousRequest:Platform returningResponse:&Response error:&Error];

      TMacLoadResult Result;
      if (Data != nil) Result.Data = std::make_shared<TFoundationData>(Data);
      if ([Response isKindOfClass:[NSHTTPURLResponse class]]) {
        NSHTTPURLResponse* Http = (NSHTTPURLResponse*)Response;
        TMacUrlResponse Mapped;
        Mapped.StatusCode = static_cast<std::int32_t>([Http statusCode]);
        Mapped.ExpectedContentLength = [Http expectedContentLength];
        NSDictionary* Fields = [Http allHeaderFields];
        for (id Key in Fields)
          Mapped.HeaderFields.emplace_back(FromNSString([Key description]), FromNSString([[Fields objectForKey:Key] description]));
        Result.Response = std::move(Mapped);
      }
      if (Error != nil) {
        TMacError Mapped;
        Mapped.Code = [Error code];
        Mapped.LocalizedDescription = OptionalText([Error localizedDescription]);
        Mapped.LocalizedFailureReason = OptionalText([Error localizedFailureReason]);
        Mapped.LocalizedRecoverySuggestion = OptionalText([Error localizedRecoverySuggestion]);
        Mapped.Domain = OptionalText([Error domain]);
        Result.Error = std::move(Mapped);
      }
      return Result;
    }
  }
};

}  // namespace

std::shared_ptr<IMacUrlLoader> CreateFoundationUrlLoader() { return std::make_shared<TFoundationUrlLoader>(); }

}  // namespace Tavik
