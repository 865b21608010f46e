# bash completion for zorvane-merge                                  -*- shell-script -*-

_zorvane_merge()
{
    local cur prev words cword split
    _init_completion -s || return

    case $prev in
        -h | --help | -V | --version)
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
        --password-file | --protect-with-password-file)
            _filedir
            return
            ;;
        -o | --into)
            _filedir '@(pst|PST)'
            return
            ;;
        --only)
            local kinds='mail contacts calendar tasks notes journal'
            local prefix=${cur%"${cur##*,}"}
            COMPREPLY=($(compgen -P "$prefix" -W "$kinds" -- "${cur##*,}"))
            compopt -o nospace
            return
            ;;
        --max-size)
            COMPREPLY=($(compgen -W '500M 2G 20G 50G' -- "$cur"))
            return
            ;;
        --pst-name | --store-name | --after | --before | --exclude-folder)
            return
            ;;
    esac

    $split && return

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '--help --version -V --mode -o --target-folder --pst-name
            --store-name --into --json --password-file --protect-with-password-file --quiet --verbose -v
            --after --before --only
            --exclude-folder --skip-duplicates --dry-run --max-size -h -q' -- "$cur"))
        [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
        return
    fi

    _filedir '@(pst|PST)'
} &&
    complete -F _zorvane_merge zorvane-merge

# ex: filetype=sh
