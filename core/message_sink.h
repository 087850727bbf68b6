// Where the library's progress texts and warnings go.  The command line's
// sink prints and logs them; a library caller may collect them or drop them.
#pragma once

#include <functional>
#include <string>

enum class MessageKind { info, warning };

// Called on the thread that runs the library call, never from its workers.
using MessageSink = std::function<void(MessageKind kind, const char* source, const std::string& text)>;

inline void sink_info(const MessageSink& sink, const char* source, const std::string& text) {
    if (sink) sink(MessageKind::info, source, text);
}
inline void sink_warning(const MessageSink& sink, const char* source, const std::string& text) {
    if (sink) sink(MessageKind::warning, source, text);
}
