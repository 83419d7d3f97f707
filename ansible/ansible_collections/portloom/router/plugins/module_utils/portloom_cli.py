# -*- coding: utf-8 -*-
# Copyright: 2026 Portloom developers
# No licence is stated yet; see LICENSE.
"""The one place that runs portloom-cli for the modules of portloom.router.

The password goes to portloom-cli on its standard input (--password-file /dev/stdin): never on a command line, in a
file or in a child's environment.
"""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import os

from ansible.module_utils.basic import env_fallback

# Options every module of the collection takes, with the same meaning.
CONNECTION_ARGS = dict(
    password=dict(type='str', no_log=True, fallback=(env_fallback, ['PORTLOOM_PASSWORD'])),
    timeout=dict(type='int', default=60),
    wait_back=dict(type='int'),
    allow_public=dict(type='bool', default=False),
    reboot=dict(type='bool', default=True),
    portloom_cli=dict(type='path', default='portloom-cli'),
)

# Outcomes after which the commit was typed and did not answer that it failed: the router's committed values may have
# changed. A commit that answered with a failure (commit-failed and its reverts) left the committed values as they were;
# a run interrupted before the commit committed nothing, whatever sets it typed.
COMMITTED = frozenset(['succeeded', 'verified', 'rolled-back', 'confirmed', 'lost-at-reboot', 'not-back',
                       'not-rebooted', 'no-reboot-seen', 'commit-unknown', 'interrupted-waiting'])

# Outcomes that are the command's good end.
GOOD = frozenset(['succeeded', 'verified', 'rolled-back', 'confirmed', 'read', 'planned'])


def router_text(host, port):
    """HOST:PORT as portloom-cli takes it; an IPv6 address in brackets."""
    if ':' in host and not host.startswith('['):
        host = '[%s]' % host
    return '%s:%d' % (host, port)


def show(value):
    """A value read from a router as one line: JSON string quoting; bytes that are not UTF-8 as {"hex": "..."}."""
    if value is None:
        return '(no answer)'
    return json.dumps(value, ensure_ascii=False)


def value_line(key, value):
    """One KEY="value" line of a diff."""
    if isinstance(value, dict):
        return '%s=%s' % (key, json.dumps(value, sort_keys=True))
    return '%s=%s' % (key, json.dumps('' if value is None else value, ensure_ascii=False))


def changes_diff(before_header, after_header, changes, note=''):
    """Diff mode's result: one KEY="value" line per change before and after, and `note` after them."""
    return {
        'before': ''.join(value_line(c['key'], c['current']) + '\n' for c in changes),
        'after': ''.join(value_line(c['key'], c['planned']) + '\n' for c in changes) + note,
        'before_header': before_header,
        'after_header': after_header,
    }


def describe_failure(report, stderr=''):
    """One sentence that says what happened on the router."""
    outcome = report.get('outcome')
    router = report.get('router', 'the router')
    differences = report.get('differences') or []
    keys = ', '.join(d.get('key', '?') for d in differences)
    timeout = report.get('timeout')
    within = ' within %s s' % timeout if timeout else ' in time'
    backup = report.get('backup')
    status = report.get('commitStatus')
    commit_failed = 'the commit failed (exit status %s)' % status if status is not None else 'the commit failed'
    # Only a report that says the commit answered with success is taken to mean the router was committed.
    committed = report.get('committed') is True
    sentences = {
        'wrong-password': 'the router refused the password ("Login incorrect"); nothing was typed',
        'connection-failed': 'no connection was made: %s%s' % (
            report.get('reason', 'failed'), ' (%s)' % report['detail'] if report.get('detail') else ''),
        'disconnected': 'the router closed the connection before the whole script was sent; nothing was committed',
        'no-greeting': 'the router\'s shell did not greet%s; nothing was typed' % within,
        'no-answer': 'the router did not answer the read%s; nothing was changed' % within,
        'incomplete-read': 'the read ended without the value of %s; nothing was changed' % ', '.join(
            '%s (%s)' % (u.get('key', '?'), u.get('reason', '')) for u in report.get('unread') or []),
        'backup-failed': 'the backup could not be taken (%s); nothing was changed' % report.get('reason', ''),
        'not-verified': ('the values read back differ from those sent (%s); nothing was committed' % keys
                         if differences else 'the read-back had no answer%s; nothing was committed' % within),
        'not-verified-reverted': 'the values read back differ from those sent (%s); the values before were typed '
                                 'back, nothing was committed' % keys,
        'not-verified-revert-failed': 'the values read back differ from those sent (%s) and typing back the values '
                                      'before did not restore them; nothing was committed, but the live values are '
                                      'not as they were' % keys,
        'commit-failed': '%s: the new values are live but not committed, and no reboot was typed' % commit_failed,
        'commit-failed-reverted': '%s; the values before were typed back and read back as they were: nothing was '
                                  'committed and no reboot was typed' % commit_failed,
        'commit-failed-revert-failed': '%s, and typing back the values before did not restore them (%s): the live '
                                       'values are not as they were, nothing was committed and no reboot was typed'
                                       % (commit_failed, keys),
        'commit-unknown': 'the commit was typed but its result is unknown (%s); no reboot was typed'
                          % (report.get('reason') or 'no answer'),
        'lost-at-reboot': 'after the reboot the router holds other values than were sent (%s)' % keys,
        'not-back': 'the reboot was typed, but the router did not come back%s' % within,
        'not-rebooted': 'the router did not reboot: its boot identity shows the boot it had before the reboot was '
                        'typed',
        'no-reboot-seen': 'no reboot was seen%s: the router offers no boot identity and kept answering, so whether '
                          'it rebooted is not known' % within,
        'disconnected-before-reboot': 'the router closed the connection before the whole script, reboot included, '
                                      'was sent; the commit may not have been typed',
        'interrupted-waiting': 'the run was interrupted while waiting for the router to come back; %s'
                               % ('the commit had answered that it succeeded' if committed
                                  else 'the commit was typed, its result not known'),
        'interrupted': ('the run was interrupted before the commit; values were typed but nothing was committed'
                        if report.get('setTyped') else
                        'the run was interrupted before any value was typed; nothing was changed'),
        'not-started': 'the run was interrupted before the router was contacted',
    }
    if committed and outcome in ('lost-at-reboot', 'not-back', 'not-rebooted', 'no-reboot-seen'):
        sentences[outcome] = 'the router was committed; ' + sentences[outcome]
    sentence = sentences.get(outcome)
    if sentence is None:
        sentence = stderr.strip() or 'portloom-cli reported %s' % outcome
    if backup:
        sentence += ' (backup %s)' % backup
    return '%s: %s' % (router, sentence)


class PortloomCli(object):
    """Runs portloom-cli for one router and reads its one JSON report."""

    def __init__(self, module):
        self.module = module
        self.password = module.params['password']
        # Read from the environment, it must not reach a child's environment: the child reads it on its input.
        os.environ.pop('PORTLOOM_PASSWORD', None)
        if self.password is None:
            module.fail_json(msg='no password: give the password option or set PORTLOOM_PASSWORD')
        name = module.params['portloom_cli']
        if os.path.sep in name:
            if not os.access(name, os.X_OK):
                module.fail_json(msg='portloom_cli %s is not an executable file' % name)
            self.binary = name
        else:
            self.binary = module.get_bin_path(name, required=True)
        self.commands = []

        if module.params['wait_back'] and not module.params['reboot']:
            module.fail_json(msg='wait_back waits for the router to come back from its reboot; it needs reboot: true')

    def connection_args(self):
        params = self.module.params
        args = ['--timeout', str(params['timeout'])]
        if params['allow_public']:
            args.append('--allow-public')
        return args

    def run(self, command, args):
        """Runs `portloom-cli COMMAND ARGS --json` with the password on standard input. Returns (report, rc, stderr);
        fails the module when portloom-cli refuses its command line or files (exit status 2) or prints no report."""
        argv = [self.binary, command] + args + ['--json', '--password-file', '/dev/stdin']
        self.commands.append(' '.join(argv[1:]))
        rc, out, err = self.module.run_command(argv, data=self.password, binary_data=False)
        reports = []
        for line in out.splitlines():
            line = line.strip()
            if line.startswith('{'):
                try:
                    reports.append(json.loads(line))
                except ValueError:
                    pass
        if rc == 2 or not reports:
            self.module.fail_json(msg='portloom-cli %s: %s' % (command, err.strip() or 'no report (exit status %d)' % rc),
                                  rc=rc, stderr=err, changed=False)
        return reports[0], rc, err

    def change(self, command, args, result):
        """Runs the command that changes the router (apply, rollback) with the waiting options, and ends the module with
        `result` and what the router's report says: changed when the commit was typed, failed unless it reached the
        command's good end."""
        params = self.module.params
        if params['wait_back']:
            args = args + ['--wait-back', str(params['wait_back'])]
        report, rc, err = self.run(command, args)
        result.update(outcome=report['outcome'], changed=report['outcome'] in COMMITTED)
        if report.get('backup'):
            result['backup_path'] = report['backup']
        if report['outcome'] not in GOOD:
            if report.get('differences'):
                result['differences'] = report['differences']
            self.module.fail_json(msg=describe_failure(report, err), **result)
        self.module.exit_json(**result)
