// Private part of Sys.Rtti.h: SYS_CLASS and the proxy macros (SYS_PROXY_BEGIN,
// SYS_PROXY_METHOD, SYS_PROXY_END) with their preprocessor helpers. Include
// "platform/Sys.Rtti.h".
#pragma once

// Inside a TObject descendant: answers ClassType() without a registry look-up.
#define SYS_CLASS(Name) \
 public:                \
  [[nodiscard]] ::Sys::TClass ClassType() const override { return ::Sys::Detail::ClassOf<Name>(this); }

// A proxy class for an interface, one line per method (every method of the interface
// and its ancestors must be listed; parameter types with commas need an alias):
//   SYS_PROXY_BEGIN(TOrderServiceProxy, IOrderService)
//     SYS_PROXY_METHOD(int32_t, PlaceOrder, (const std::string&, int32_t&))
//     SYS_PROXY_METHOD(void, Ping, ())
//   SYS_PROXY_END()
// and register it with RegisterInterface<IOrderService>(...).Proxy<TOrderServiceProxy>().
#define SYS_PROXY_BEGIN(ProxyName, Intf)                          \
  class ProxyName final : public ::Sys::TVirtualInterface<Intf> { \
   public:                                                        \
    using ::Sys::TVirtualInterface<Intf>::TVirtualInterface;

#define SYS_PROXY_METHOD(Ret, Name, Params)                             \
  Ret Name(SYS_PP_PARAMS Params) override {                             \
    static const ::Sys::TRttiMethod& Method_ = this->FindMethod(#Name); \
    return this->template Dispatch<Ret>(Method_ SYS_PP_ARGS Params);    \
  }

#define SYS_PROXY_END() \
  }                     \
  ;

#define SYS_PP_CAT(A, B) SYS_PP_CAT_(A, B)
#define SYS_PP_CAT_(A, B) A##B
#define SYS_PP_NARG(...) SYS_PP_NARG_(__VA_ARGS__ __VA_OPT__(, ) 8, 7, 6, 5, 4, 3, 2, 1, 0)
#define SYS_PP_NARG_(_1, _2, _3, _4, _5, _6, _7, _8, N, ...) N
#define SYS_PP_PARAMS(...) SYS_PP_CAT(SYS_PP_PARAMS_, SYS_PP_NARG(__VA_ARGS__))(__VA_ARGS__)
#define SYS_PP_PARAMS_0()
#define SYS_PP_PARAMS_1(T1) T1 A1
#define SYS_PP_PARAMS_2(T1, T2) T1 A1, T2 A2
#define SYS_PP_PARAMS_3(T1, T2, T3) T1 A1, T2 A2, T3 A3
#define SYS_PP_PARAMS_4(T1, T2, T3, T4) T1 A1, T2 A2, T3 A3, T4 A4
#define SYS_PP_PARAMS_5(T1, T2, T3, T4, T5) T1 A1, T2 A2, T3 A3, T4 A4, T5 A5
#define SYS_PP_PARAMS_6(T1, T2, T3, T4, T5, T6) T1 A1, T2 A2, T3 A3, T4 A4, T5 A5, T6 A6
#define SYS_PP_PARAMS_7(T1, T2, T3, T4, T5, T6, T7) T1 A1, T2 A2, T3 A3, T4 A4, T5 A5, T6 A6, T7 A7
#define SYS_PP_PARAMS_8(T1, T2, T3, T4, T5, T6, T7, T8) T1 A1, T2 A2, T3 A3, T4 A4, T5 A5, T6 A6, T7 A7, T8 A8
#define SYS_PP_ARGS(...) SYS_PP_CAT(SYS_PP_ARGS_, SYS_PP_NARG(__VA_ARGS__))
#define SYS_PP_ARGS_0
#define SYS_PP_ARGS_1 , A1
#define SYS_PP_ARGS_2 , A1, A2
#define SYS_PP_ARGS_3 , A1, A2, A3
#define SYS_PP_ARGS_4 , A1, A2, A3, A4
#define SYS_PP_ARGS_5 , A1, A2, A3, A4, A5
#define SYS_PP_ARGS_6 , A1, A2, A3, A4, A5, A6
#define SYS_PP_ARGS_7 , A1, A2, A3, A4, A5, A6, A7
#define SYS_PP_ARGS_8 , A1, A2, A3, A4, A5, A6, A7, A8
