#pragma once

// The names the window's process and the console's page extension (loaded
// into the web process) share. The host hands a batch of events to the
// extension as one message EVENTS_MESSAGE whose parameter is the batch's
// JSON text (a string); the extension calls the page's
// `window.<PAGE_ENTRY>.<PAGE_FUNCTION>` with that text and replies to the
// message once the call has returned, with a boolean: true when the page
// took the batch, false when it has no such function (yet). A web process
// without the extension answers the message as unhandled, and the host
// goes on with script evaluations.

namespace app::page_channel {

inline constexpr char const* EVENTS_MESSAGE = "stelo.events";
inline constexpr char const* PAGE_ENTRY = "__steloBridge";
inline constexpr char const* PAGE_FUNCTION = "deliverText";
// The extension's file, in the folder the host hands the web context.
inline constexpr char const* LIBRARY = "libstelo-page-extension.so";

}
