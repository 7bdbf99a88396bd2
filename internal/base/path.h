#pragma once

#include <string>
#include <string_view>

// Slash-separated paths as text, with Go's path package rules: nothing here touches the file
// system, so the same functions serve host paths and the macOS paths of a simulated Mac.
namespace corvane {

// The shortest equivalent path: no empty, "." or ".." element where it can go, no trailing
// "/" ("." for an empty path; ".." never climbs above "/").
std::string CleanPath(std::string_view path);
// The last element, trailing slashes ignored ("/" for "/", "." for "").
std::string BaseName(std::string_view path);
// Everything before the last element, cleaned ("/" for "/x", "." for "x").
std::string DirName(std::string_view path);
// The same two as views into the path, for hot loops: the folder is copied into room only when
// its text needs cleaning, as a program's path seldom does.
std::string_view BaseNameView(std::string_view path);
std::string_view DirNameView(std::string_view path, std::string& room);
// Joins two paths with "/" and cleans the result; an empty side is left out ("" when both
// are).
std::string JoinPath(std::string_view a, std::string_view b);

}  // namespace corvane
