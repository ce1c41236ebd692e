#!/usr/bin/env bash
# scripts/check-function-length counts each body from its opening to its closing brace, whatever
# braces stand in literals, comments, directives and initialisers, and fails only past the limit.
set -u
check=$(realpath "$1")
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
cat >counts.cpp <<'EOF'
int Plain() {
    return 1;
}

int LongSignature(int a,
                  int b) {
    return a + b;
}

struct Holder {
    Holder(int a)
        : a_{a},
          b_(a) {
        a_ += 1;
    }
    int Get() const { return a_; }
    int a_, b_;
};

int Literals(int e,
             int f) {
    const char* a = "{";
    char b = '{';
    // {
    /* { */
    const char* c = R"x({)x";
    int d = 1'000 + e + f;
#define OPEN {
    return a[0] + b + c[0] + d;
}

int WithLambda() {
    auto f = [](int x) {
        return x + 1;
    };
    return f(1);
}

namespace outer {
void Nested() {
    if (true) {
    }
}
}  // namespace outer
EOF
expected="counts.cpp:1: Plain is 2 lines long (limit 0)
counts.cpp:5: LongSignature is 2 lines long (limit 0)
counts.cpp:11: Holder is 2 lines long (limit 0)
counts.cpp:20: Literals is 9 lines long (limit 0)
counts.cpp:32: WithLambda is 5 lines long (limit 0)
counts.cpp:33: a lambda is 2 lines long (limit 0)
counts.cpp:40: Nested is 3 lines long (limit 0)"
got=$("$check" --limit 0 counts.cpp 2>/dev/null)
if [ "$got" != "$expected" ]; then
  printf 'wrong counts:\n%s\nexpected:\n%s\n' "$got" "$expected"
  exit 1
fi

# 80 lines between the braces pass, 81 fail; --report-only prints them and passes.
lines() { for i in $(seq "$1"); do echo "    x += $i;"; done; }
{ echo 'int AtTheLimit(int x) {'; lines 78; echo '    return x;'; echo '}'; } >short.cpp
{ echo 'int OverTheLimit(int x) {'; lines 79; echo '    return x;'; echo '}'; } >long.cpp
if ! "$check" short.cpp; then
  echo "a function of 80 lines was refused"
  exit 1
fi
if "$check" short.cpp long.cpp >/dev/null 2>&1; then
  echo "a function of 81 lines passed"
  exit 1
fi
if ! "$check" --report-only long.cpp 2>/dev/null | grep -q "OverTheLimit is 81 lines"; then
  echo "--report-only did not report the long function, or failed"
  exit 1
fi

# With no files named, a tree without git (a release tarball) is walked: the long function in
# its src/ is found, and one in tools/ of the same length as the short one passes.
mkdir -p tree/scripts tree/src/engines tree/tools
cp "$check" tree/scripts/check-function-length
cp long.cpp tree/src/engines/long.cpp
cp short.cpp tree/tools/short.cpp
out=$(GIT_DIR=/nonexistent tree/scripts/check-function-length 2>&1)
if [ $? -ne 1 ] || ! grep -q "src/engines/long.cpp:1: OverTheLimit is 81 lines" <<<"$out"; then
  printf 'a tree without git was not walked:\n%s\n' "$out"
  exit 1
fi
rm tree/src/engines/long.cpp
if ! tree/scripts/check-function-length >/dev/null 2>&1; then
  echo "a tree without git and without long functions was refused"
  exit 1
fi
