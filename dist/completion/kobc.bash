# bash completion for kobc, the command-line client of the kob file server.
# Installed as share/bash-completion/completions/kobc, where bash-completion
# finds it by the command's name. Completes the commands, the options
# (kobc's own, and those of ls, get, put and mirror), drive letters for the
# names on the drive, and host files and folders for the rest. Names on the
# drive are not asked of the server: a completion must not talk on the line.

_kobc()
{
    local cur prev words cword
    _init_completion -n := || return

    local commands="ls get put mirror rm mv attr touch df cd"
    local options="--line= --speed= --flow= --timeout= --quiet -q --help --version"
    local ls_options="-d --directory -h --human-readable --json"
    local copy_options="-r --recursive -n --no-clobber -i --interactive -t --text --text= --eof -v --verbose"
    local speeds="75 150 300 600 1200 2400 4800 9600 19200 38400 76800"

    # An option's value given as the next word.
    case $prev in
    --line)
        COMPREPLY=($(compgen -W "tcp:" -- "$cur") $(compgen -f -- "$cur"))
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
    --timeout)
        return
        ;;
    esac

    case $cur in
    --line=*)
        cur=${cur#--line=}
        COMPREPLY=($(compgen -W "tcp:" -- "$cur") $(compgen -f -- "$cur"))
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
    --text=*)
        COMPREPLY=($(compgen -W "*.BAS,*.TXT *.BAS *.TXT" -- "${cur#--text=}"))
        return
        ;;
    esac

    # The command is the first word that is no option nor an option's value.
    local i command=""
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
        --line | --speed | --flow | --timeout) ((i++)) ;;
        -*) ;;
        *)
            command=${words[i]}
            break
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
    get | put) extra=$copy_options ;;
    mirror) extra="$copy_options --delete --dry-run" ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options $extra" -- "$cur"))
        [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
        return
    fi

    case $command in
    ls | rm | mv | attr | touch | df | cd)
        COMPREPLY=($(compgen -W "A: B: C:" -- "$cur"))
        compopt -o nospace
        ;;
    get | put | mirror)
        # A drive, or a host file or folder.
        COMPREPLY=($(compgen -W "A: B: C:" -- "$cur"))
        if [[ $cur != [ABCabc]:* ]]; then
            COMPREPLY+=($(compgen -f -- "$cur"))
        fi
        compopt -o nospace -o filenames
        ;;
    esac
} &&
    complete -F _kobc kobc
