# bash completion for zorvane-merge                                  -*- shell-script -*-

_zorvane_merge()
{
    local cur prev words cword split
    _init_completion -s || return

    case $prev in
        -h | --help | --version)
            return
            ;;
        --mode)
            COMPREPLY=($(compgen -W 'join merge contacts' -- "$cur"))
            return
            ;;
        --target-folder)
            _filedir -d
            return
            ;;
        --json)
            _filedir json
            return
            ;;
        --password-file)
            _filedir
            return
            ;;
        --into)
            _filedir '@(pst|PST)'
            return
            ;;
        --pst-name | --store-name)
            return
            ;;
    esac

    $split && return

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '--help --version --mode --target-folder --pst-name
            --store-name --into --json --password-file --quiet -h -q' -- "$cur"))
        [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
        return
    fi

    _filedir '@(pst|PST)'
} &&
    complete -F _zorvane_merge zorvane-merge

# ex: filetype=sh
