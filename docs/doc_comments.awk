# Doxygen input filter for the public headers, which are commented in plain
# // lines as the rest of the code is. Prints the file with the same lines,
# so that Doxygen's line numbers stay true, after these changes:
# - a run of whole-line // comments right above a declaration becomes that
#   declaration's documentation (///); the run above `#pragma once`
#   documents the file (\file);
# - when that declaration is a run of several declarations (no blank line
#   between them, each a line ending in ';' or a member defined inline), the
#   comment documents each of them (a Doxygen member group);
# - a // comment after a member's declaration on its line documents it (///<).
# Comments followed by a blank line stay plain comments.
function is_comment(s) { return s ~ /^[ \t]*\/\// }
function code_part(s) { sub(/[ \t]+\/\/.*$/, "", s); return s }
function trailing_doc(s) {
    if (s !~ /^[ \t]*\/\// && s ~ /[;,][ \t]+\/\/ /) sub(/[ \t]+\/\/ /, "  ///< ", s)
    return s
}
{ line[NR] = $0 }
END {
    for (i = 1; i <= NR; i++) {
        if (!is_comment(line[i])) { print trailing_doc(line[i]); continue }
        j = i
        while (j + 1 <= NR && is_comment(line[j + 1])) j++
        next_line = (j + 1 <= NR) ? line[j + 1] : ""
        doc = next_line !~ /^[ \t]*$/
        # The run of declarations that follows, if it is one: each a line
        # ending in ';', or a member defined inline, on its line or over
        # several up to the '}' at its own indentation.
        k = j
        decls = 0
        while (k + 1 <= NR && line[k + 1] !~ /^[ \t]*$/ && !is_comment(line[k + 1])) {
            c = code_part(line[k + 1])
            if (c ~ /;[ \t]*$/ && c !~ /[{}]/) { k++; decls++; continue }
            if (c ~ /\{.*\}[ \t]*;?[ \t]*$/ && gsub(/\{/, "{", c) == gsub(/\}/, "}", c)) { k++; decls++; continue }
            if (c ~ /\{[ \t]*$/ && c !~ /\}/) {
                indent = c; sub(/[^ \t].*$/, "", indent)
                e = k + 2
                while (e <= NR && line[e] !~ ("^" indent "}[ \t]*;?[ \t]*$")) e++
                if (e > NR) break
                k = e; decls++; continue
            }
            break
        }
        group = doc && decls >= 2 && line[k + 1] ~ /^[ \t]*$|^[ \t]*\/\/|[}]/
        for (m = i; m <= j; m++) {
            s = line[m]
            if (doc) sub(/\/\//, "///", s)
            if (doc && m == j && next_line ~ /^#pragma once/) s = s " \\file"
            print s
        }
        if (group) {
            for (m = j + 1; m <= k; m++) {
                s = trailing_doc(line[m])
                if (m == j + 1) s = "/**@{*/ " s
                if (m == k && s ~ /\/\/\/</) sub(/  \/\/\/</, " /**@}*/  ///<", s)
                else if (m == k) s = s " /**@}*/"
                print s
            }
            j = k
        }
        i = j
    }
}
