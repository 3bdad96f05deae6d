#pragma once

// Handlers keep the system's names and signatures (a click handler takes the object that was
// clicked: `void Adicionar1Click(QObject *Sender)`) and are connected by member-function pointer
// through connectHandler. Whatever a handler throws is caught there and its message is shown in
// an error box, so no exception ever crosses Qt's event loop.

#include "framework/FormsExport.h"

#include <QMetaObject>
#include <QObject>

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

// Shows the message of the exception being handled in an error box. Call it from a catch block.
RULFEX_FORMS_EXPORT void showCurrentException() noexcept;

// Runs `work`; an exception that leaves it is shown and goes no further. Returns whether `work`
// ran to its end.
template<class Work> bool runHandler(Work &&work) noexcept
{
    try {
        std::forward<Work>(work)();
        return true;
    } catch (...) {
        showCurrentException();
        return false;
    }
}

namespace handler_detail {

template<class> struct MemberFunction;

template<class C, class R, class... A> struct MemberFunction<R (C::*)(A...)>
{
    using Class = C;
    using Args = std::tuple<A...>;
    static constexpr std::size_t arity = sizeof...(A);
};

template<class C, class R, class... A>
struct MemberFunction<R (C::*)(A...) const> : MemberFunction<R (C::*)(A...)>
{
};

template<class C, class R, class... A>
struct MemberFunction<R (C::*)(A...) noexcept> : MemberFunction<R (C::*)(A...)>
{
};

// Whether a handler takes the sender first: its first parameter is a pointer that the sender
// converts to, and the signal's arguments are enough for the rest.
template<class Sender, class Handler, std::size_t signalArity> constexpr bool takesSender()
{
    using H = MemberFunction<Handler>;
    if constexpr (H::arity == 0) {
        return false;
    } else {
        using First = std::tuple_element_t<0, typename H::Args>;
        return std::is_pointer_v<
                   First> && std::is_convertible_v<Sender *, First> && H::arity - 1 <= signalArity;
    }
}

template<class Receiver, class Handler, class Tuple, std::size_t... I>
void callWith(Receiver *receiver, Handler handler, Tuple &args, std::index_sequence<I...>)
{
    (receiver->*handler)(std::get<I>(args)...);
}

template<class Receiver, class Handler, class Sender, class Tuple, std::size_t... I>
void callWithSender(
    Receiver *receiver, Handler handler, Sender *sender, Tuple &args, std::index_sequence<I...>)
{
    (receiver->*handler)(sender, std::get<I>(args)...);
}

template<class Sender, class Receiver, class Handler, class... SignalArgs>
auto makeSlot(Sender *sender, Receiver *receiver, Handler handler, std::tuple<SignalArgs...> *)
{
    using H = MemberFunction<Handler>;
    constexpr std::size_t signalArity = sizeof...(SignalArgs);
    constexpr bool withSender = takesSender<Sender, Handler, signalArity>();
    static_assert(withSender || H::arity <= signalArity,
                  "the handler takes more arguments than the signal gives");
    return [sender, receiver, handler](SignalArgs... args) {
        runHandler([&] {
            auto all = std::forward_as_tuple(args...);
            if constexpr (withSender)
                callWithSender(
                    receiver, handler, sender, all, std::make_index_sequence<H::arity - 1>());
            else
                callWith(receiver, handler, all, std::make_index_sequence<H::arity>());
        });
    };
}

} // namespace handler_detail

// Connects `signal` of `sender` to the handler method of `receiver`. A handler whose first
// parameter is a pointer the sender converts to receives the sender there, followed by the first
// signal arguments; any other handler receives the first signal arguments. The connection ends
// with either object. What the handler throws is shown (showCurrentException) and stops there.
template<class Sender, class Signal, class Receiver, class Handler>
QMetaObject::Connection
connectHandler(Sender *sender, Signal signal, Receiver *receiver, Handler handler)
{
    using H = handler_detail::MemberFunction<Handler>;
    using S = handler_detail::MemberFunction<Signal>;
    static_assert(std::is_convertible_v<Receiver *, typename H::Class *>,
                  "the handler is not a method of the receiver");
    auto slot = handler_detail::makeSlot(sender,
                                         static_cast<typename H::Class *>(receiver),
                                         handler,
                                         static_cast<typename S::Args *>(nullptr));
    return QObject::connect(sender, signal, receiver, std::move(slot));
}
