/*
 * path.cpp --
 *
 *	Canonical paths of the zvfs index.  Every entry is entered under the
 *	canonical form of its mount point joined with its stored name, and every
 *	lookup makes the asked path absolute and canonical the same way, so a
 *	lookup is one probe of a hash table on an exact key.
 */

#include "zvfs/zvfs.h"

#include "zvfs/alloc.h"

#include <cstring>

/*
 *----------------------------------------------------------------------
 *
 * NormalizeJoinedPath --
 *
 *	Joins root and tail with "/" and removes empty components, "." and
 *	".." (which takes away the component before it, never the root).  A
 *	tail that begins with "/" replaces the root; one that begins with "//"
 *	is taken from "/".  A trailing slash of the input stays.
 *
 * Results:
 *	A new string (ZvfsAlloc); the caller frees it.  Never empty: an empty
 *	result is "/".
 *
 *----------------------------------------------------------------------
 */
char *NormalizeJoinedPath(const char *root, const char *tail)
{
    if (tail[0] == '/') {
        root = "";
        tail++;
        if (tail[0] == '/') {
            root = "/";
            tail++;
        }
    }
    size_t rootLen = std::strlen(root);
    size_t tailLen = std::strlen(tail);
    size_t inputLen = rootLen + 1 + tailLen;

    /* The joined input "%s/%s", then the result written over a copy. */
    char *input = static_cast<char *>(ZvfsAlloc(inputLen + 1));
    std::memcpy(input, root, rootLen);
    input[rootLen] = '/';
    std::memcpy(input + rootLen + 1, tail, tailLen + 1);

    char *out = static_cast<char *>(ZvfsAlloc(inputLen + 2));
    size_t n = 0;
    for (size_t i = 0; i < inputLen;) {
        if (input[i] == '/') {
            char c1 = input[i + 1];
            if (c1 == '/') {
                i += 1;
                continue;
            }
            if (c1 == '.') {
                char c2 = input[i + 2];
                if (c2 == '/' || c2 == '\0') {
                    i += 2;
                    continue;
                }
                if (c2 == '.' && (input[i + 3] == '/' || input[i + 3] == '\0')) {
                    i += 3;
                    while (n > 0 && out[n - 1] != '/') {
                        n--;
                    }
                    if (n > 0) {
                        n--;  /* the slash in front of the removed component */
                    }
                    continue;
                }
            }
        }
        out[n++] = input[i++];
    }
    if (n == 0) {
        out[n++] = '/';
    }
    out[n] = '\0';
    ZvfsFree(input);
    return out;
}

/*
 *----------------------------------------------------------------------
 *
 * IsCanonicalPath --
 *
 *	Results: true when length bytes of an absolute path are already its
 *	canonical form: no empty component (a run of slashes or a trailing
 *	slash, "/" itself excepted), no "." and no "..".  One pass over the
 *	bytes, so that lookups of clean paths, nearly all of them, cost no
 *	copy.
 *
 *----------------------------------------------------------------------
 */
bool IsCanonicalPath(const char *path, size_t length)
{
    if (length == 0 || path[0] != '/') {
        return false;
    }
    if (length == 1) {
        return true;
    }
    for (size_t i = 0; i < length; i++) {
        if (path[i] != '/') {
            continue;
        }
        /* The component after this slash: empty, ".", ".." or a name. */
        size_t rest = length - i - 1;
        if (rest == 0 || path[i + 1] == '/') {
            return false;
        }
        if (path[i + 1] == '.') {
            if (rest == 1 || path[i + 2] == '/') {
                return false;
            }
            if (path[i + 2] == '.' && (rest == 2 || path[i + 3] == '/')) {
                return false;
            }
        }
    }
    return true;
}

/*
 *----------------------------------------------------------------------
 *
 * MakeAbsolutePath --
 *
 *	The canonical absolute form of a path, the form of the index's keys:
 *	a relative path is joined to Tcl's current directory first; runs of
 *	slashes, "." and ".." are removed, and so is a trailing slash, so
 *	that "//a", "/x/../a", "/./a" and "/a/" all give "/a".
 *
 * Results:
 *	A new string (ZvfsAlloc) the caller frees, or NULL when a relative
 *	path is given and Tcl knows no current directory.
 *
 *----------------------------------------------------------------------
 */
char *MakeAbsolutePath(const char *path)
{
    size_t len = std::strlen(path);
    char *result;
    if (IsCanonicalPath(path, len)) {
        result = static_cast<char *>(ZvfsAlloc(len + 1));
        std::memcpy(result, path, len + 1);
        return result;
    }
    if (path[0] == '/') {
        result = NormalizeJoinedPath("", path);
    } else {
        Tcl_DString cwd;
        if (Tcl_GetCwd(nullptr, &cwd) == nullptr) {
            return nullptr;
        }
        result = NormalizeJoinedPath(Tcl_DStringValue(&cwd), path);
        Tcl_DStringFree(&cwd);
    }
    size_t n = std::strlen(result);
    while (n > 1 && result[n - 1] == '/') {
        result[--n] = '\0';
    }
    return result;
}

/*
 *----------------------------------------------------------------------
 *
 * CountChar --
 *
 *	Results: how often ch occurs in the NUL-terminated text.
 *
 *----------------------------------------------------------------------
 */
int CountChar(const char *text, int ch)
{
    int count = 0;
    for (; *text; ++text) {
        if (*text == ch) {
            count++;
        }
    }
    return count;
}
