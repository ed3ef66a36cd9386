# Shell pieces the benchmark scripts share; sourced by them, not run.

progress() { echo "== $*" >&2; }

# The middle of the space-separated numbers in $1.
median() {
  local values
  read -ra values <<<"$1"
  printf '%s\n' "${values[@]}" | sort -n | sed -n "$(((${#values[@]} + 1) / 2))p"
}

# The big-endian unsigned number of $3 bytes at byte $2 of file $1.
be_number() { od -An -tu1 -j "$2" -N "$3" "$1" | awk '{ v = 0; for (i = 1; i <= NF; i++) v = v * 256 + $i; print v }'; }

# User plus system CPU time of the shell's children from the output of `times` in file $1,
# in microseconds.
children_cpu_microseconds() {
  awk 'NR == 2 {
    t = 0
    for (i = 1; i <= 2; i++) { split($i, p, /[ms]/); t += p[1] * 60 + p[2] }
    printf "%d\n", t * 1e6 + 0.5
  }' "$1"
}

# $MARKER followed by pseudo-random bytes up to $FILE_BYTES, the same in every run with the
# same seed $1: AES-128 in counter mode over zeros with a fixed key (a stream cipher: exactly
# as many bytes out as in); Python's generator seeded with $1 stands in when openssl is missing.
write_content() {
  local seed=$1
  printf '%s' "$MARKER"
  local rest=$((FILE_BYTES - ${#MARKER}))
  if command -v openssl >/dev/null; then
    head -c "$rest" /dev/zero | openssl enc -aes-128-ctr -nosalt \
      -K 706f6d6572696467652062656e636821 -iv 00000000000000000000000000000000
  else
    python3 -c '
import random, sys
r = random.Random(int(sys.argv[2]))
left = int(sys.argv[1])
while left:
    n = min(left, 1 << 22)
    sys.stdout.buffer.write(r.randbytes(n))
    left -= n' "$rest" "$seed"
  fi
}
