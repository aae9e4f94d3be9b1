# Makes a section 3 manual page from a header's comments, so that each
# contract is written once, in the header, and the manual cannot drift from
# it: quillet(3) from include/quillet.h, quillet.hpp(3) from
# include/quillet.hpp. POSIX awk.
#
# usage: awk -f man3_from_header.awk HEADER TEMPLATE
#
# The template is copied with these parts filled in from the header:
#   @NAMES@      (within a line) every function, comma-separated
#   @SYNOPSIS@   the declarations and records, section by section
#   @INTRO@      the paragraphs of the header's first comment before its rules
#   @RULES@      the rules of the header's first comment, as a list
#   @FUNCTIONS@  each section's text, then each commented function's
#
# Both headers open with a comment whose rules follow a line "Rules that
# hold for ...", and are cut into sections by banner comments (a line of
# dashes, the title, its text, a line of dashes). In the C header a /* */
# comment documents the QUILLET_API (QUILLET_EXTRA_API) declarations right after it. In the C++
# header (a name ending in .hpp) a // comment documents the declarations
# right after it, at namespace level or among a class's public members
# (named class::member): a class, a function (its template and requires
# lines passed over, its body skipped), a constant; namespace detail, the
# private members and the comments inside bodies are not documented, and
# neither is a deleted overload. The C++ page's synopsis is the template's.
#
# What the header's comments may hold: paragraphs, separated by an empty
# comment line; "- " items (a line indented past the text, continued by
# lines indented further); "1. " items, numbered the same way; and literal
# blocks (any other indented lines). name() is set in bold, and so are
# errno, E... and SIG... names; a word that names a parameter of the
# function, outside double quotes, in italics.

# ---- reading the header ---------------------------------------------------

FNR == NR {
    if (FILENAME ~ /\.hpp$/)
        read_cxx_line($0)
    else
        read_header_line($0)
    next
}

# The first comment and the section banners, alike in both headers: true
# where line was one of their lines.
function read_banner_line(line) {
    if (state == "rules_comment" || state == "section") {
        read_comment_line(line)
        return 1
    }
    if (FNR == 1 && line ~ /^\/\*/) {
        state = "rules_comment"
        return 1
    }
    if (line ~ /^\/\* -+$/) {
        state = "section"
        section_title = ""
        return 1
    }
    return 0
}

function read_header_line(line,    text) {
    if (state == "comment") {
        read_comment_line(line)
        return
    }
    if (read_banner_line(line))
        return
    if (state == "declaration") {
        declaration = declaration " " line
        if (index(line, ";"))
            end_declaration()
        return
    }
    if (state == "record") {
        read_record_line(line)
        return
    }
    if (line ~ /^\/\*/) {
        state = "comment"
        group_open = 0
        comment_count = 0
        text = line
        sub(/^\/\* ?/, "", text)
        if (sub(/ *\*\/$/, "", text)) {
            add_comment_text(text)
            state = ""
            start_group()
        } else {
            add_comment_text(text)
        }
        return
    }
    if (line ~ /^QUILLET_([A-Z]+_)?API /) {
        declaration = line
        if (index(line, ";"))
            end_declaration()
        else
            state = "declaration"
        return
    }
    if (line ~ /^typedef /) {
        if (index(line, "{")) {
            state = "record"
            add_synopsis_break()
            add_synopsis(line)
        } else {
            if (last_synopsis != "typedef")
                add_synopsis_break()
            add_synopsis(line)
            last_synopsis = "typedef"
        }
        return
    }
    if (line ~ /^[ \t]*$/)
        group_open = 0
}

# The text of a comment line: what follows " * ", or nothing for " *".
function comment_text(line) {
    if (line ~ /^ \*$/)
        return ""
    sub(/^ \* ?/, "", line)
    return line
}

function read_comment_line(line,    closing, text) {
    closing = line ~ /\*\/$/
    if (state == "section") {
        if (line ~ /^ \* -+ \*\/$/) {
            state = ""
            return
        }
        text = comment_text(line)
        if (section_title == "") {
            section_title = text
            new_section(text)
        } else if (!(section_lines[sections] == 0 && text == "")) {
            section_lines[sections]++
            section_line[sections, section_lines[sections]] = text
        }
        return
    }
    if (closing) {
        text = line
        sub(/ *\*\/$/, "", text)
        if (text != "" && text !~ /^ \*$/)
            text = comment_text(text)
        else
            text = ""
    } else {
        text = comment_text(line)
    }
    if (state == "rules_comment") {
        if (text ~ /^Rules that hold for /)
            rules_started = 1
        else if (rules_started && text != "")
            rule_line[++rule_lines] = text
        else if (!rules_started && intro_title_seen)
            intro_line[++intro_lines] = text
        intro_title_seen = 1
    } else if (!(closing && text == "")) {
        add_comment_text(text)
    }
    if (closing) {
        if (state == "comment")
            start_group()
        state = ""
    }
}

function add_comment_text(text) {
    pending[++comment_count] = text
}

function new_section(title) {
    sections++
    section_name[sections] = title
    section_lines[sections] = 0
    section_groups[sections] = 0
    section_synopsis[sections] = 0
    last_synopsis = ""
}

# A comment opens a group: the declarations right after it share it.
function start_group(    i) {
    groups++
    section_groups[sections]++
    section_group[sections, section_groups[sections]] = groups
    group_lines[groups] = comment_count
    for (i = 1; i <= comment_count; i++)
        group_line[groups, i] = pending[i]
    group_decls[groups] = 0
    group_open = 1
}

function end_declaration(    decl, name, params, list, n, i, p) {
    state = ""
    decl = declaration
    sub(/^QUILLET_([A-Z]+_)?API +/, "", decl)
    gsub(/[ \t]+/, " ", decl)
    sub(/ ;$/, ";", decl)
    if (last_synopsis == "typedef" || last_synopsis == "record")
        add_synopsis_break()
    add_synopsis(wrap(decl))
    last_synopsis = "declaration"

    name = substr(decl, 1, index(decl, "(") - 1)
    sub(/.*[^A-Za-z0-9_]/, "", name)
    names[++name_count] = name
    params = substr(decl, index(decl, "(") + 1)
    sub(/\).*/, "", params)
    n = split(params, list, ",")
    params = ""
    for (i = 1; i <= n; i++) {
        p = list[i]
        sub(/[^A-Za-z0-9_]*$/, "", p)
        sub(/.*[^A-Za-z0-9_]/, "", p)
        params = params (i > 1 ? " " : "") p
    }
    if (group_open) {
        group_decls[groups]++
        group_decl_name[groups, group_decls[groups]] = name
        group_decl_params[groups, group_decls[groups]] = params
    } else {
        # No comment of its own: the section's text is its contract.
        section_params[sections] = section_params[sections] " " params
    }
}

function read_record_line(line) {
    sub(/ *\/\*.*\*\/ *$/, "", line)
    add_synopsis(line)
    if (line ~ /^}/) {
        state = ""
        last_synopsis = "record"
    }
}

function add_synopsis(line) {
    section_synopsis[sections]++
    synopsis_line[sections, section_synopsis[sections]] = line
}

function add_synopsis_break() {
    if (section_synopsis[sections] > 0)
        add_synopsis("")
}

# A declaration broken after a comma where it passes 72 columns, the
# parameters lined up after the opening parenthesis.
function wrap(decl,    indent, pad, out, line, rest, cut, piece) {
    if (length(decl) <= 72)
        return decl
    indent = index(decl, "(")
    pad = sprintf("%" indent "s", "")
    out = ""
    line = ""
    rest = decl
    while (rest != "") {
        cut = index(rest, ", ")
        piece = cut ? substr(rest, 1, cut + 1) : rest
        rest = cut ? substr(rest, cut + 2) : ""
        if (line != "" && length(line piece) > 72) {
            sub(/ $/, "", line)
            out = out line "\n"
            line = pad
        }
        line = line piece
    }
    return out line
}

# ---- reading a C++ header -------------------------------------------------

function read_cxx_line(line,    code, text) {
    if (read_banner_line(line))
        return
    if (line ~ /^#/)
        return
    if (line ~ /^[ \t]*\/\//) {
        if (documented_level()) {
            text = line
            sub(/^[ \t]*\/\/ ?/, "", text)
            if (!in_comment) {
                comment_count = 0
                group_open = 0
                in_comment = 1
            }
            add_comment_text(text)
        }
        return
    }
    code = line
    sub(/[ \t]+\/\/ .*$/, "", code)
    if (in_comment) {
        in_comment = 0
        start_group()
        group_depth = depth
    }
    if (state == "cxx_declaration") {
        declaration = declaration " " trimmed(code)
        if (declaration_complete(declaration))
            end_cxx_declaration()
    } else if (depth == 2 && trimmed(code) ~ /^(public|private|protected):$/) {
        scope_public[2] = trimmed(code) == "public:"
        group_open = 0
    } else if (documented_level()) {
        read_cxx_code(trimmed(code))
    }
    count_braces(code)
}

function trimmed(text) {
    sub(/^[ \t]+/, "", text)
    sub(/[ \t]+$/, "", text)
    return text
}

# A class's members are documented where public, the namespace's own
# declarations everywhere but in namespace detail; nothing deeper.
function documented_level() {
    if (depth == 1)
        return 1
    return depth == 2 && scope_kind[2] == "class" && scope_public[2]
}

function read_cxx_code(code) {
    if (code == "") {
        group_open = 0
        return
    }
    if (!group_open || depth != group_depth || code ~ /^}/) {
        group_open = 0
        return
    }
    if (code ~ /^template *</ || code ~ /^requires[ (]/)
        return
    declaration = code
    if (declaration_complete(declaration))
        end_cxx_declaration()
    else
        state = "cxx_declaration"
}

# Whether the declaration has come to its body or its end.
function declaration_complete(decl,    opens, closes, rest) {
    rest = decl
    opens = gsub(/\(/, "(", rest)
    closes = gsub(/\)/, ")", rest)
    return opens == closes && (index(decl, "{") || decl ~ /;$/ || decl ~ /= *(default|delete);/)
}

function end_cxx_declaration(    decl, name, kind, params, head) {
    state = ""
    decl = declaration
    gsub(/\[\[[^]]*\]\]/, "", decl)
    gsub(/[ \t]+/, " ", decl)
    decl = trimmed(decl)
    if (decl ~ /= *delete/)
        return
    head = decl
    if (index(head, "{"))
        head = substr(head, 1, index(head, "{") - 1)
    params = ""
    if (head ~ /^(enum class|enum|class|struct|union) /) {
        kind = "type"
        name = head
        sub(/^(enum class|enum|class|struct|union) +/, "", name)
        # A specialisation keeps its arguments: result<void, E>.
        if (name ~ /^[A-Za-z0-9_]+ *</)
            sub(/>[^>]*$/, ">", name)
        else
            sub(/[^A-Za-z0-9_].*/, "", name)
    } else if (index(head, "(")) {
        kind = "function"
        name = substr(head, 1, index(head, "(") - 1)
        if (name ~ /operator *[^ ]*$/) {
            sub(/.*operator */, "", name)
            name = "operator" (name ~ /^[A-Za-z]/ ? " " : "") name
        } else {
            sub(/ *$/, "", name)
            sub(/.*[^A-Za-z0-9_~]/, "", name)
        }
        params = cxx_params(head)
    } else {
        kind = "constant"
        name = head
        sub(/ *(=.*|;)$/, "", name)
        sub(/.*[^A-Za-z0-9_]/, "", name)
    }
    if (depth == 2 && scope_name[2] != "")
        name = scope_name[2] "::" name
    add_group_declaration(name, params, kind)
}

# The names of the parameters in the first parentheses of head; a
# parameter without a name (a type alone) gives none.
function cxx_params(head,    inner, i, c, nest, piece, out) {
    inner = substr(head, index(head, "(") + 1)
    out = ""
    nest = 0
    piece = ""
    for (i = 1; i <= length(inner); i++) {
        c = substr(inner, i, 1)
        if (nest == 0 && (c == "," || c == ")")) {
            out = out param_name(piece)
            piece = ""
            if (c == ")")
                break
            continue
        }
        if (c == "(" || c == "<")
            nest++
        else if (c == ")" || c == ">")
            nest--
        piece = piece c
    }
    return trimmed(out)
}

function param_name(piece,    name) {
    sub(/=.*/, "", piece)
    piece = trimmed(piece)
    if (piece !~ /[ &*.][A-Za-z_][A-Za-z0-9_]*$/)
        return ""
    name = piece
    sub(/.*[^A-Za-z0-9_]/, "", name)
    return " " name
}

function add_group_declaration(name, params, kind,    j) {
    for (j = 1; j <= group_decls[groups]; j++) {
        if (group_decl_name[groups, j] == name) {
            group_decl_params[groups, j] = merged_params(group_decl_params[groups, j], params)
            return
        }
    }
    group_decls[groups]++
    group_decl_name[groups, group_decls[groups]] = name
    group_decl_params[groups, group_decls[groups]] = params
    group_decl_kind[groups, group_decls[groups]] = kind
}

function merged_params(a, b,    list, n, i) {
    n = split(b, list, " ")
    for (i = 1; i <= n; i++)
        if (!is_param(list[i], a))
            a = a (a == "" ? "" : " ") list[i]
    return a
}

# Follows the braces of code (outside its literals): the scope each one
# opens is the line's class (named, public for a struct) or namespace, or
# a body; inner ones are bodies.
function count_braces(code,    i, c, quote, kind, name, opened) {
    kind = "body"
    if (code ~ /^[ \t]*(class|struct|union)( |$)/ && index(code, "{")) {
        kind = "class"
        name = code
        gsub(/\[\[[^]]*\]\]/, "", name)
        sub(/^[ \t]*(class|struct|union) +/, "", name)
        sub(/[^A-Za-z0-9_].*/, "", name)
    } else if (code ~ /^[ \t]*namespace /) {
        kind = "namespace"
    }
    quote = ""
    opened = 0
    for (i = 1; i <= length(code); i++) {
        c = substr(code, i, 1)
        if (quote != "") {
            if (c == "\\")
                i++
            else if (c == quote)
                quote = ""
        } else if (c == "\"" || c == "'") {
            quote = c
        } else if (c == "{") {
            depth++
            scope_kind[depth] = opened++ ? "body" : kind
            scope_name[depth] = kind == "class" ? name : ""
            scope_public[depth] = code !~ /^[ \t]*class /
            if (kind == "namespace" && code ~ /namespace detail/)
                scope_kind[depth] = "detail"
        } else if (c == "}") {
            depth--
        }
    }
}

# ---- turning comment text into scdoc --------------------------------------

function escaped(text,    out, i, c) {
    out = ""
    for (i = 1; i <= length(text); i++) {
        c = substr(text, i, 1)
        if (c == "\\" || c == "*" || c == "_")
            out = out "\\"
        out = out c
    }
    return out
}

function literal(text,    out, i, c) {
    out = ""
    for (i = 1; i <= length(text); i++) {
        c = substr(text, i, 1)
        out = out (c == "\\" ? "\\\\" : c)
    }
    return out
}

function is_param(word, params) {
    return index(" " params " ", " " word " ") > 0
}

# One line of prose with its markup.
function prose(text, params,    out, i, c, word, quoted, before, after) {
    out = ""
    quoted = 0
    i = 1
    while (i <= length(text)) {
        c = substr(text, i, 1)
        if (c ~ /[A-Za-z0-9_]/) {
            word = ""
            before = i > 1 ? substr(text, i - 1, 1) : " "
            while (i <= length(text) && substr(text, i, 1) ~ /[A-Za-z0-9_]/) {
                word = word substr(text, i, 1)
                i++
            }
            after = substr(text, i, 2)
            if (!quoted && after == "()")
                out = out "*" escaped(word) "*"
            else if (!quoted && (word == "errno" || word ~ /^E[A-Z0-9][A-Z0-9]+$/ || word ~ /^SIG[A-Z]+$/))
                out = out "*" escaped(word) "*"
            else if (!quoted && before != "'" && substr(after, 1, 1) != "(" && is_param(word, params))
                out = out "_" escaped(word) "_"
            else
                out = out escaped(word)
            continue
        }
        if (c == "\\") {
            out = out escaped(substr(text, i, 2))
            i += 2
            continue
        }
        if (c == "\"")
            quoted = !quoted
        out = out escaped(c)
        i++
    }
    return out
}

# A line of text that scdoc would take for a list item ("-fno-exceptions",
# ". ") or a literal block (a backquote) with its first character escaped.
function line_start(text) {
    if (text ~ /^[-`]/ || text ~ /^\. /)
        return "\\" text
    return text
}

function indent_of(text,    n) {
    n = 0
    while (substr(text, n + 1, 1) == " ")
        n++
    return n
}

# Prints count lines of text (lines[i], or lines[key, i] when key is not
# empty) as scdoc, each output line after lead (a tab in a function's entry).
function print_text(lines, key, count, params, lead,    i, text, item, base) {
    block = ""
    blocks = 0
    for (i = 1; i <= count; i++) {
        text = key == "" ? lines[i] : lines[key, i]
        if (text == "") {
            end_block(lead)
        } else if (text ~ /^ +- /) {
            start_block("list", lead)
            item = indent_of(text) + 2
            sub(/^ +- /, "", text)
            print lead "- " prose(text, params)
        } else if (text ~ /^ +[0-9]+\. /) {
            start_block("list", lead)
            item = indent_of(text) + 3
            sub(/^ +[0-9]+\. /, "", text)
            print lead ". " prose(text, params)
        } else if (block == "list" && indent_of(text) >= item) {
            sub(/^ +/, "", text)
            print lead "  " prose(text, params)
        } else if (indent_of(text) > 0) {
            if (start_block("literal", lead))
                base = indent_of(text)
            print lead literal(substr(text, base + 1))
        } else {
            start_block("text", lead)
            print lead line_start(prose(text, params))
        }
    }
    end_block(lead)
}

# Goes on with the block of this kind, or ends the one before and starts
# one, a line apart from the blocks before; returns whether it started one.
function start_block(kind, lead) {
    if (block == kind)
        return 0
    end_block(lead)
    if (blocks++ > 0)
        print ""
    if (kind == "literal")
        print lead "```"
    block = kind
    return 1
}

function end_block(lead) {
    if (block == "literal")
        print lead "```"
    block = ""
}

# ---- the template ----------------------------------------------------------

function print_synopsis(    s, i) {
    for (s = 1; s <= sections; s++) {
        if (section_synopsis[s] == 0)
            continue
        print section_name[s] ":"
        print ""
        print "```"
        for (i = 1; i <= section_synopsis[s]; i++)
            print literal(synopsis_line[s, i])
        print "```"
        print ""
    }
}

function print_functions(    s, g, k, j, heading, params) {
    for (s = 1; s <= sections; s++) {
        print "## " section_name[s]
        print ""
        if (section_lines[s] > 0) {
            print_text(section_line, s, section_lines[s], section_params[s], "")
            print ""
        }
        for (k = 1; k <= section_groups[s]; k++) {
            g = section_group[s, k]
            if (group_decls[g] == 0)
                continue
            heading = ""
            params = ""
            for (j = 1; j <= group_decls[g]; j++) {
                heading = heading (j > 1 ? ", " : "") "*" escaped(group_decl_name[g, j]) "*"
                if (group_decl_kind[g, j] == "" || group_decl_kind[g, j] == "function")
                    heading = heading "(" italic_params(group_decl_params[g, j]) ")"
                params = params " " group_decl_params[g, j]
            }
            print heading
            print_text(group_line, g, group_lines[g], params, "\t")
            print ""
        }
    }
}

function italic_params(params,    list, n, i, out) {
    n = split(params, list, " ")
    out = ""
    for (i = 1; i <= n; i++)
        out = out (i > 1 ? ", " : "") "_" escaped(list[i]) "_"
    return out
}

function joined_names(    i, out) {
    out = ""
    for (i = 1; i <= name_count; i++)
        out = out (i > 1 ? ", " : "") escaped(names[i])
    return out
}

{
    if ($0 == "@SYNOPSIS@")
        print_synopsis()
    else if ($0 == "@INTRO@")
        print_text(intro_line, "", intro_lines, "", "")
    else if ($0 == "@RULES@")
        print_text(rule_line, "", rule_lines, "", "")
    else if ($0 == "@FUNCTIONS@")
        print_functions()
    else {
        line = $0
        if (index(line, "@NAMES@"))
            line = substr(line, 1, index(line, "@NAMES@") - 1) joined_names() \
                   substr(line, index(line, "@NAMES@") + 7)
        print line
    }
}
