// The portal's pages over the game: the web window run modally on top of the current stage.
#pragma once

#include <cstdint>

class CWebWnd;

// Builds a web window and shows the address until the page ends it: 3 when the page answered
// through "invoke:" (the reply, at least 249 bytes, then holds its text), else 1.
std::int32_t ShowWebWindow(const char* pszUrl, char* pszReply);

// Runs the given web window the same way: while it is shown it is the root window's overlay
// (input and drawing go to it, not to the stage) and the main system knows its id; both are
// given back afterwards.
std::int32_t RunWebWindow(CWebWnd& wnd, const char* pszUrl, char* pszReply);
