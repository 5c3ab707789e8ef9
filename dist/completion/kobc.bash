# bash completion for kobc, the command-line client of the kob file server.
# Installed as share/bash-completion/completions/kobc, where bash-completion
# finds it by the command's name. Completes the commands, every option of
# kobc (its own, and those of ls, get, put and mirror), drive letters, names on
# the drive, and host files and folders for the rest.
#
# Names on the drive are asked of the server only when the line is named on
# the command line (--line) or by KOBC_LINE: a completion must not talk on a
# line the user did not point it at. The question is one `kobc ls` with a
# short timeout (KOBC_COMPLETION_TIMEOUT seconds, 1 by default), so a line
# with no server on it costs a second or two.
#
# bash splits words at ":" (COMP_WORDBREAKS): the word is taken whole
# ("A:GA"), and the part readline already holds before the ":" is taken off
# every answer again (__ltrim_colon_completions), or "A:" would come twice.

# The names in a folder of the drive that begin with what is typed, as kobc
# takes them back: folders end in "/", so that the next Tab goes on inside.
_kobc_drive_names()
{
    local kobc=$1 typed=$2
    shift 2
    local drive=${typed:0:2} rest=${typed:2}
    local folder="" start=$rest
    if [[ $rest == */* || $rest == *\\* ]]; then
        rest=${rest//\\//}
        folder=${rest%/*}/
        start=${rest##*/}
    fi
    local listing attribute date time size name
    local seconds=${KOBC_COMPLETION_TIMEOUT:-1}
    listing=$(timeout $((${seconds%.*} + 3)) "$kobc" "$@" --timeout="$seconds" --quiet ls "$drive$folder" 2>/dev/null) ||
        return
    while read -r attribute date time size name; do
        [[ -z $name || $name == . || $name == .. ]] && continue
        # DOS names are matched without regard to case, as the server does.
        [[ ${name^^} == "${start^^}"* ]] || continue
        [[ $attribute == d* ]] && name+=/
        COMPREPLY+=("$drive$folder$name")
    done <<<"$listing"
}

# A word as the shell will hand it over, without running anything in it
# (bash-completion's dequote evaluates the word): quotes and backslashes
# taken off, a leading ~/ made $HOME/, nothing else expanded.
_kobc_dequote()
{
    local word=$1 out="" c quote="" i
    [[ $word == "~/"* ]] && word=$HOME${word:1}
    for ((i = 0; i < ${#word}; i++)); do
        c=${word:i:1}
        if [[ -n $quote && $c == "$quote" ]]; then
            quote=""
        elif [[ $quote == "'" ]]; then
            out+=$c
        elif [[ $c == \\ ]]; then
            ((i++))
            out+=${word:i:1}
        elif [[ -z $quote && ($c == "'" || $c == '"') ]]; then
            quote=$c
        else
            out+=$c
        fi
    done
    printf %s "$out"
}

_kobc()
{
    local cur prev words cword
    _init_completion -n := || return

    local commands="ls get put mirror rm mv attr touch df cd"
    local options="--line= --speed= --flow= --timeout= --max-files= --quiet -q --help --version"
    local ls_options="-d --directory -h --human-readable --json"
    local copy_options="-r --recursive -n --no-clobber -i --interactive -t --text --text= --text-lossy --eof -p --preserve -v --verbose --exclude= --include= --exclude-from= --partial -c --append"
    local speeds="75 150 300 600 1200 2400 4800 9600 19200 38400 76800"

    # An option's value given as the next word.
    case $prev in
    --line)
        COMPREPLY=($(compgen -W "tcp:" -- "$cur") $(compgen -f -- "$cur"))
        __ltrim_colon_completions "$cur"
        return
        ;;
    --speed)
        COMPREPLY=($(compgen -W "$speeds" -- "$cur"))
        return
        ;;
    --flow)
        COMPREPLY=($(compgen -W "rts none" -- "$cur"))
        return
        ;;
    --timeout | --max-files | --exclude | --include)
        return
        ;;
    --exclude-from)
        COMPREPLY=($(compgen -f -- "$cur"))
        compopt -o filenames
        return
        ;;
    esac

    case $cur in
    --line=*)
        # The word readline replaces begins after the "=" (and after a ":").
        cur=${cur#--line=}
        COMPREPLY=($(compgen -W "tcp:" -- "$cur") $(compgen -f -- "$cur"))
        __ltrim_colon_completions "$cur"
        compopt -o nospace
        return
        ;;
    --flow=*)
        COMPREPLY=($(compgen -W "rts none" -- "${cur#--flow=}"))
        return
        ;;
    --speed=*)
        COMPREPLY=($(compgen -W "$speeds" -- "${cur#--speed=}"))
        return
        ;;
    --timeout=* | --max-files=*)
        return
        ;;
    --exclude-from=*)
        cur=${cur#--exclude-from=}
        COMPREPLY=($(compgen -f -- "$cur"))
        compopt -o filenames
        return
        ;;
    --text=*)
        COMPREPLY=($(compgen -W "*.BAS,*.TXT *.BAS *.TXT" -- "${cur#--text=}"))
        return
        ;;
    esac

    # The command is the first word that is no option nor an option's value;
    # the line's options are kept for asking the server.
    local i command="" line_options=() line_named=${KOBC_LINE:+yes}
    for ((i = 1; i < ${#words[@]}; i++)); do
        ((i == cword)) && continue
        case ${words[i]} in
        --line | --speed | --flow)
            # The value as the shell will hand it over: quotes taken off.
            [[ ${words[i]} == --line ]] && line_named=yes
            line_options+=("${words[i]}=$(_kobc_dequote "${words[i + 1]}")")
            ((i++))
            ;;
        --timeout | --max-files | --exclude | --include | --exclude-from) ((i++)) ;;
        --line=* | --speed=* | --flow=*)
            [[ ${words[i]} == --line=* ]] && line_named=yes
            line_options+=("${words[i]%%=*}=$(_kobc_dequote "${words[i]#*=}")")
            ;;
        -*) ;;
        *)
            [[ -z $command && i -lt cword ]] && command=${words[i]}
            ;;
        esac
    done

    if [[ -z $command ]]; then
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W "$options" -- "$cur"))
            [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
        else
            COMPREPLY=($(compgen -W "$commands" -- "$cur"))
        fi
        return
    fi

    if [[ $command == attr && $cur == [+-]* && $cur != --* ]]; then
        COMPREPLY=($(compgen -W "+r -r +h -h +s -s +a -a" -- "$cur"))
        return
    fi

    local extra=""
    case $command in
    ls) extra=$ls_options ;;
    get | put) extra="$copy_options --dry-run" ;;
    mirror) extra="$copy_options --delete --dry-run --checksum" ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options $extra" -- "$cur"))
        [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
        return
    fi

    case $command in
    ls | rm | mv | attr | touch | df | cd | get | put | mirror) ;;
    *) return ;;
    esac
    if [[ $cur == [ABCabc]:* ]]; then
        [[ -n $line_named ]] && _kobc_drive_names "${words[0]}" "$cur" "${line_options[@]}"
        __ltrim_colon_completions "$cur"
        # A folder goes on; a file is a whole word.
        [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} != */ ]] || compopt -o nospace
        return
    fi
    COMPREPLY=($(compgen -W "A: B: C:" -- "${cur^^}"))
    case $command in
    get | put | mirror)
        # A drive, or a host file or folder.
        local drives=("${COMPREPLY[@]}")
        _filedir
        COMPREPLY=("${drives[@]}" "${COMPREPLY[@]}")
        ;;
    esac
    [[ ${COMPREPLY-} == ?: ]] && compopt -o nospace
}

complete -F _kobc kobc
