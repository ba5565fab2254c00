#pragma once

// Small marker files whose mere presence means something (a sign-out that must be finished).
// Such a file must be one this user made: a link or another user's file at its path is no
// mark, and writing one never follows a link or truncates what a link points to.

#include <string>
#include <string_view>

namespace nalvo::fs {

// A regular file (not a link) owned by the effective uid.
bool isOwnRegularFile(const std::string& path);

// Creates the mark with mode 0600, exclusively and without following links, writes `content`,
// and syncs it and its folder. An own mark already there is kept as it is; anything else at
// the path (a link, another user's file) is removed first. False when no mark could be made.
bool writeMarkFile(const std::string& path, std::string_view content);

// Removes the file (a link itself, never its target) and syncs the folder, so that the
// removal survives a crash as well. True when nothing is left at the path.
bool removeFileDurably(const std::string& path);

} // namespace nalvo::fs
