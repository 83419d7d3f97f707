#!/usr/bin/env bash
# The Ansible collection portloom.router, as an operator meets it: built with ansible-galaxy and installed from its
# tarball, its documentation shown by ansible-doc, the ansible-test sanity tests that run without the network, and
# playbooks against three emulators on 127.0.0.1 (ports they pick): check mode changes nothing and reports the
# changes as a diff, a real run applies every host's layout, a second run changes nothing, a wrong password fails
# that host alone, a backup is rolled back, and the password shows in no output, log or process; a fourth emulator
# whose firmware drops a key fails its layout's read-back with nothing committed.
#   tests/run-ansible.sh [BUILD]      (default: build; portloom-cli and portloom-router are built there)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$(cd "${1:-build}" && pwd)
checks=0
pass() {
    echo "ok: $*"
    checks=$((checks + 1))
}
fail() {
    echo "FAILED: $*"
    exit 1
}
started=$(date +%s)

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

cmake --build "$build" -j2 --target portloom-cli portloom-router
export PATH="$build/cli:$PATH"
export ANSIBLE_COLLECTIONS_PATH="$work/collections"
export ANSIBLE_CONFIG="$root/tests/ansible/ansible.cfg"
export ANSIBLE_LOCAL_TEMP="$work/ansible-tmp" ANSIBLE_REMOTE_TMP="$work/remote-tmp" ANSIBLE_HOME="$work/ansible-home"
unset PORTLOOM_PASSWORD

echo "== build and install the collection"
collection=ansible/ansible_collections/portloom/router
version=$(sed -n 's/^version: //p' "$collection/galaxy.yml")
ansible-galaxy collection build "$collection" --output-path "$work"
ansible-galaxy collection install "$work/portloom-router-$version.tar.gz" -p "$work/collections"
pass "ansible-galaxy collection build and install portloom-router-$version.tar.gz"

for module in layout rollback; do
    doc=$(ansible-doc "portloom.router.$module")
    for part in OPTIONS EXAMPLES "RETURN VALUES" password; do
        grep -q "$part" <<<"$doc" || fail "ansible-doc portloom.router.$module shows no $part"
    done
done
pass "ansible-doc shows the options, examples and return values of both modules"

echo "== ansible-test sanity (the tests that need no download)"
# The others (ansible-doc, import, pep8, pylint, runtime-metadata, validate-modules, yamllint) first install their
# own requirements into a virtual environment from the network, which the test machine does not have.
offline_tests=(action-plugin-docs changelog compile empty-init future-import-boilerplate ignores line-endings
    metaclass-boilerplate no-assert no-basestring no-dict-iteritems no-dict-iterkeys no-dict-itervalues
    no-get-exception no-illegal-filenames no-main-display no-smart-quotes no-unicode-literals pslint replace-urlopen
    shebang shellcheck symlinks use-argspec-type-path use-compat-six)
mkdir -p "$work/sanity/ansible_collections/portloom"
cp -r "$collection" "$work/sanity/ansible_collections/portloom/router"
(cd "$work/sanity/ansible_collections/portloom/router" \
    && ansible-test sanity --python "$(python3 -c 'import sys; print("%d.%d" % sys.version_info[:2])')" \
        $(printf -- '--test %s ' "${offline_tests[@]}"))
pass "ansible-test sanity: ${#offline_tests[@]} tests"

echo "== three emulators"
password=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
printf '%s\n' "$password" >"$work/router.pw"
printf 'wrong-%s\n' "$password" >"$work/wrong.pw"
head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n' >"$work/vault.pw"
playbooks=$work/playbooks
cp -r tests/ansible "$playbooks"
declare -A port
declare -A extra=([r4]="--reject wan1_ifname")
for host in r1 r2 r3 r4; do
    # The factory assignment as the routers' committed state; a reboot keeps what was committed.
    for wan in $(seq 0 63); do
        if [ "$wan" = 0 ]; then echo "wan_ifname=eth1"; else echo "wan${wan}_ifname=eth$((wan + 1))"; fi
    done >"$work/$host.state"
    # A reboot that takes a second, so the wait after it sees the router go away and come back.
    "$build/emulator/portloom-router" --listen 127.0.0.1:0 --password-file "$work/router.pw" --reboot-ms 1000 \
        --state "$work/$host.state" ${extra[$host]:-} >"$work/$host.listen" 2>"$work/$host.log" &
    pids+=($!)
done
for host in r1 r2 r3 r4; do
    for _ in $(seq 100); do grep -q listening "$work/$host.listen" && break; sleep 0.1; done
    port[$host]=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/$host.listen")
    [ -n "${port[$host]}" ] || fail "emulator $host did not start"
done
{
    echo "routers:"
    echo "  hosts:"
    for host in r1 r2 r3; do
        printf '    %s: {router_host: 127.0.0.1, router_port: %s}\n' "$host" "${port[$host]}"
    done
} >"$playbooks/inventory.yml"
printf 'routers:\n  hosts:\n    r4: {router_host: 127.0.0.1, router_port: %s}\n' "${port[r4]}" >"$playbooks/rejecting.yml"
# The password from a vault, encrypted from standard input so that it is on no command line.
mkdir -p "$playbooks/group_vars/routers"
head -n1 "$work/router.pw" | tr -d '\n' | ansible-vault encrypt_string --vault-password-file "$work/vault.pw" \
    --stdin-name vault_router_password >"$playbooks/group_vars/routers/vault.yml"
echo "backup_dir: $work/backups" >"$playbooks/group_vars/routers/backup.yml"
pass "emulators on 127.0.0.1:${port[r1]}, :${port[r2]}, :${port[r3]} (and r4 on :${port[r4]}); the password in a vault"

# Everything the playbooks print goes through here: -vvv, a log file, and a watch on every process's command line
# and environment for the password.
export ANSIBLE_LOG_PATH="$work/ansible.log"
touch "$work/outputs"
python3 tests/ansible/watch_secret.py "$work/router.pw" "$work/stop-watch" "$work/secret-seen" &
watcher=$!
pids+=($watcher)
play() {
    local name=$1
    shift
    echo "== $name"
    local status=0
    (cd "$playbooks" && ansible-playbook -i "${inventory:-inventory.yml}" --vault-password-file "$work/vault.pw" "$@") \
        >"$work/$name.out" 2>&1 || status=$?
    cat "$work/$name.out" >>"$work/outputs"
    return $status
}
recap() { # host changed= failed= of a run's PLAY RECAP
    sed -n "s/^$2 *: ok=[0-9]* *changed=\([0-9]*\) *unreachable=[0-9]* *failed=\([0-9]*\).*/changed=\1 failed=\2/p" \
        "$work/$1.out"
}
states() { cat "$work/r1.state" "$work/r2.state" "$work/r3.state"; }
shown() { # the lines a reader sees, without the -vvv noise
    grep -vE '^(<|Using |ansible-playbook|  config file|  configured|  ansible python|  executable|  jinja|  libyaml|  python version|Loading|Parsed|Skipping|Read vars|redirecting|Set default|PLAYBOOK:|Positional|[0-9]+ plays|META:|task path|The full traceback|Traceback|  File |    )' \
        "$work/$1.out" | grep -vE '^\s*$|^ESTABLISH|^EXEC|^PUT|^Pipelining|^Attempting|^Result|^Finished' || true
}

playbooks_started=$(date +%s)
before=$(states)
play check site.yml --check --diff -vvv || fail "the check run failed: $(tail -n 30 "$work/check.out")"
shown check
for host in r1 r2 r3; do
    [ "$(recap check $host)" = "changed=1 failed=0" ] || fail "check: $host is not reported changed"
done
grep -q '^+wan_ifname="eth1.1"$' "$work/check.out" || fail "check: r1's diff lacks its first WAN"
grep -q '^-wan_ifname="eth1"$' "$work/check.out" || fail "check: the diff lacks the value before"
grep -q 'MAC addresses drawn afresh' "$work/check.out" || fail "check: the diff does not count the fresh MACs"
[ "$(states)" = "$before" ] || fail "check mode changed an emulator's state"
if grep -h 'command: ' "$work"/r?.log | grep -qE 'nvram (set|commit)|command: reboot'; then
    fail "check mode typed more than reads"
fi
pass "check --diff: every host changed with a diff, nothing typed but the reads"

play apply site.yml --diff || fail "the real run failed: $(tail -n 30 "$work/apply.out")"
shown apply
for host in r1 r2 r3; do
    [ "$(recap apply $host)" = "changed=1 failed=0" ] || fail "apply: $host is not reported changed"
done
grep -qx 'jhl_vlan=eth1|1,2,3,4<' "$work/r1.state" && grep -qx 'wan5_ifname=eth6' "$work/r1.state" \
    && grep -qx 'jhl_vlan=eth1|100,101<eth2|1,2<' "$work/r2.state" && grep -qx 'wan2_ifname=eth2' "$work/r2.state" \
    && grep -qx 'jhl_vlan=eth3|10,11,12<' "$work/r3.state" && grep -qx 'wan_ifname=eth8' "$work/r3.state" \
    || fail "the emulators do not hold the layouts: $(states | grep -v '^wan[0-9]*_ifname=eth[0-9]*$')"
for host in r1 r2 r3; do
    grep -qE '^mac2_wan=00(:[0-9A-F]{2}){5}$' "$work/$host.state" || fail "$host has no random MAC on WAN 3"
done
pass "apply: every host changed, the emulators hold the layouts with random MACs"

applied=$(states)
play again site.yml --diff || fail "the second run failed: $(tail -n 30 "$work/again.out")"
shown again
for host in r1 r2 r3; do
    [ "$(recap again $host)" = "changed=0 failed=0" ] || fail "second run: $host is reported changed"
done
[ "$(states)" = "$applied" ] || fail "the second run changed an emulator's state"
pass "second run: nothing changed, MACs kept"

# r2 alone gets a wrong password from its host_vars.
mkdir -p "$playbooks/host_vars/r2"
head -n1 "$work/wrong.pw" | tr -d '\n' | ansible-vault encrypt_string --vault-password-file "$work/vault.pw" \
    --stdin-name vault_router_password >"$playbooks/host_vars/r2/vault.yml"
if play wrong site.yml; then fail "a wrong password did not fail the run"; fi
shown wrong
[ "$(recap wrong r2)" = "changed=0 failed=1" ] || fail "wrong password: r2 did not fail alone"
[ "$(recap wrong r1)" = "changed=0 failed=0" ] && [ "$(recap wrong r3)" = "changed=0 failed=0" ] \
    || fail "wrong password: another host failed"
grep -q 'refused the password' "$work/wrong.out" || fail "wrong password: no clear message"
rm "$playbooks/host_vars/r2/vault.yml"
pass "wrong password: r2 fails alone with \"the router refused the password\""

# r4 drops every set of wan1_ifname: the read-back differs, nothing is committed.
r4_before=$(cat "$work/r4.state")
if inventory=rejecting.yml play reject site.yml; then fail "a layout that does not verify did not fail"; fi
shown reject
[ "$(recap reject r4)" = "changed=0 failed=1" ] || fail "not verified: r4 is not failed and unchanged"
grep -q 'the values read back differ from those sent (wan1_ifname); nothing was committed' "$work/reject.out" \
    || fail "not verified: no clear message"
[ "$(cat "$work/r4.state")" = "$r4_before" ] || fail "not verified: r4's state changed"
pass "not verified: r4 fails unchanged with \"the values read back differ from those sent (wan1_ifname)\""

play rollback backup-rollback.yml --diff || fail "backup and rollback failed: $(tail -n 30 "$work/rollback.out")"
shown rollback
[ "$(states)" = "$applied" ] || fail "the rollback did not restore the state: $(diff <(echo "$applied") <(states))"
ls "$work"/backups/*.json >/dev/null || fail "no backup was written"
pass "backup, changed layout, rollback: every emulator holds what it held before; a second rollback changes nothing"

echo "The six playbook runs against the emulators took $(($(date +%s) - playbooks_started)) s"
touch "$work/stop-watch"
wait "$watcher"
log_lines=$(wc -l <"$work/ansible.log")
if grep -rqF -- "$password" "$work/outputs" "$work/ansible.log" "$work/backups" "$playbooks" \
    "$work/ansible-tmp" "$work/remote-tmp" "$work/ansible-home" 2>/dev/null; then
    fail "the password shows in an output, the log, a backup or a file the playbooks left"
fi
[ ! -s "$work/secret-seen" ] || fail "the password was in a process's command line or environment: $(cat "$work/secret-seen")"
pass "the password in no output (-vvv), no log ($log_lines lines), no file left, no command line or environment"

echo "$checks" >"$build/ansible-passed"
echo "Ansible stage: $checks checks passed in $(($(date +%s) - started)) s"
