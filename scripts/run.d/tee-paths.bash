# Sourced by scripts/run and the TEE's boot step (not a step itself).
# The TEE's init configuration splits its lines at white space and ends them
# at '#', and the boot step writes paths into it with sed, to which '|', '&'
# and '\' are special: a path holding one of these cannot be carried whole.

# tee_path_ok WHAT PATH: true when PATH can go into the TEE's configuration;
# otherwise says which character stands in the way and is false.
tee_path_ok() {
  local what=$1 path=$2 c name
  for c in ' ' $'\t' $'\n' $'\r' $'\v' $'\f' '#' '|' '&' '\'; do
    case $path in *"$c"*) ;; *) continue ;; esac
    case $c in
      ' ') name='a space' ;; $'\t') name='a tab' ;; $'\n') name='a line break' ;;
      $'\r') name='a carriage return' ;; $'\v' | $'\f') name='a page or line feed' ;;
      *) name="'$c'" ;;
    esac
    echo "run: $what ($path) holds $name, which the TEE's configuration cannot carry; use a path without it"
    return 1
  done
}
