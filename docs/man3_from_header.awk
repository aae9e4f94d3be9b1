# Makes quillet(3) from the header's comments, so that each function's
# contract is written once, in include/quillet.h, and the manual cannot drift
# from it. POSIX awk.
#
# usage: awk -f man3_from_header.awk include/quillet.h docs/quillet.3.scd.in
#
# The template is copied with these parts filled in from the header:
#   @NAMES@      (within a line) every function, comma-separated
#   @SYNOPSIS@   the declarations and records, section by section
#   @RULES@      the rules of the header's first comment, as a list
#   @FUNCTIONS@  each section's text, then each commented function's
#
# What the header's comments may hold: paragraphs, separated by an empty
# comment line; "- " items (a line indented past the text, continued by
# lines indented further); and literal blocks (any other indented lines). name()
# is set in bold, and so are errno, E... and SIG... names; a word that names
# a parameter of the function, outside double quotes, in italics.

# ---- reading the header ---------------------------------------------------

FNR == NR {
    read_header_line($0)
    next
}

function read_header_line(line,    text) {
    if (state == "rules_comment" || state == "comment" || state == "section") {
        read_comment_line(line)
        return
    }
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
    if (FNR == 1 && line ~ /^\/\*/) {
        state = "rules_comment"
        return
    }
    if (line ~ /^\/\* -+$/) {
        state = "section"
        section_title = ""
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
    if (line ~ /^QUILLET_API /) {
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
        if (rules_started && text != "")
            rule_line[++rule_lines] = text
        if (text ~ /^Rules that hold for every function/)
            rules_started = 1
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
    sub(/^QUILLET_API +/, "", decl)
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
        } else if (block == "list" && indent_of(text) >= item) {
            sub(/^ +/, "", text)
            print lead "  " prose(text, params)
        } else if (indent_of(text) > 0) {
            if (start_block("literal", lead))
                base = indent_of(text)
            print lead literal(substr(text, base + 1))
        } else {
            start_block("text", lead)
            print lead prose(text, params)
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
                heading = heading (j > 1 ? ", " : "") "*" escaped(group_decl_name[g, j]) "*(" \
                          italic_params(group_decl_params[g, j]) ")"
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
