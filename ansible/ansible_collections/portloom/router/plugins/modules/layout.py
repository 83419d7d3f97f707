#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: 2026 Portloom developers
# No licence is stated yet; see LICENSE.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
module: layout
short_description: Give a WAYOS router a WAN layout (VLAN rows, mixed rows, MAC addresses)
version_added: 1.0.0
description:
  - Writes a router's WAN-to-interface assignments, VLAN map and WAN MAC addresses to its C(nvram) through
    C(portloom-cli), over telnet.
  - Plans first (C(portloom-cli plan)) and types nothing more when the router already holds the layout, so a second
    run reports nothing changed and the router is not rebooted.
  - In check mode only the plan runs, which reads the router and changes nothing.
  - In diff mode returns one C(KEY="value") line per key that changes, and a line counting fresh MAC addresses.
author:
  - Portloom developers (@portloom)
extends_documentation_fragment:
  - portloom.router.connection
options:
  host:
    description:
      - The router's management address or host name.
    type: str
    required: true
  port:
    description:
      - The router's telnet port.
    type: int
    default: 23
  vlan:
    description:
      - Up to 3 VLAN rows, in order. Each row's VLANs become WANs, numbered on across rows.
      - At most 64 WANs in all rows together.
    type: list
    elements: dict
    default: []
    suboptions:
      adapter:
        description: The adapter, 1 to 8 (eth1 to eth8).
        type: int
        required: true
      first_id:
        description: The first VLAN ID, 1 to 4096.
        type: int
        required: true
      count:
        description: The number of VLANs, each one WAN, 1 to 64.
        type: int
        required: true
      vlan1:
        description: VLAN 1 of this adapter goes untagged (the adapter itself, not C(ethN.1)).
        type: bool
        default: false
  mixed:
    description:
      - Up to 5 mixed rows, in order. Each makes an adapter itself one WAN.
    type: list
    elements: dict
    default: []
    suboptions:
      adapter:
        description: The adapter, 1 to 15 (eth1 to eth15).
        type: int
        required: true
      wan:
        description: The WAN, counted from 1 as the window counts them (1 to 64).
        type: int
        required: true
  random_mac:
    description:
      - C(keep) gives a VLAN WAN a random MAC address only when it holds none, and keeps the one it holds; a second
        run then changes nothing, and a WAN added later gets a fresh address while the others keep theirs.
      - C(true) draws every VLAN WAN's address afresh at every run, so the module always reports a change.
      - C(false) writes no MAC addresses.
    type: raw
    default: keep
  verify:
    description:
      - Read every value back before C(nvram commit), and commit only when all match (C(portloom-cli --verify)).
    type: bool
    default: true
  backup:
    description:
      - Before the first C(nvram set), read the values the layout changes and write them to a new file in
        C(backup_options.dir_path), whose path is returned as C(backup_path) for M(portloom.router.rollback).
    type: bool
    default: false
  backup_options:
    description:
      - Where the backup goes. Needed with C(backup).
    type: dict
    suboptions:
      dir_path:
        description: The directory the backup file is written to; made when missing.
        type: path
        required: true
'''

EXAMPLES = r'''
- name: Give every router its layout from host_vars
  hosts: routers
  connection: local
  gather_facts: false
  tasks:
    - name: WAN layout
      portloom.router.layout:
        host: "{{ router_address }}"
        password: "{{ vault_router_password }}"
        vlan: "{{ router_vlan }}"
        mixed: "{{ router_mixed | default([]) }}"
        backup: true
        backup_options:
          dir_path: "{{ playbook_dir }}/backups"
        wait_back: 180

- name: 24 VLAN WANs on eth1 and eth4 as WAN 25, without a reboot
  portloom.router.layout:
    host: 10.20.0.1
    vlan:
      - {adapter: 1, first_id: 1, count: 24}
    mixed:
      - {adapter: 4, wan: 25}
    reboot: false
'''

RETURN = r'''
changed:
  description: Whether the router's committed values changed (in check mode, whether they would).
  returned: always
  type: bool
router:
  description: The router as C(portloom-cli) named it, HOST:PORT.
  returned: always
  type: str
  sample: 10.20.0.1:23
outcome:
  description:
    - How C(portloom-cli) reported the router, such as C(planned) (check mode, or nothing to change), C(verified),
      C(succeeded), C(confirmed) (back after the reboot with every value), C(wrong-password) or C(not-verified).
  returned: always
  type: str
  sample: verified
changes:
  description: Every key the layout changes, with the value the router held and the one it gets.
  returned: always
  type: list
  elements: dict
  sample: [{"key": "wan2_ifname", "current": "eth3", "planned": "eth1.3"}]
fresh_macs:
  description: How many WANs get a MAC address drawn afresh.
  returned: always
  type: int
  sample: 1
backup_path:
  description: The backup file written before the first change.
  returned: when C(backup) is set and the backup was written
  type: str
  sample: /srv/backups/10.20.0.1-23-20261216T014500Z.json
differences:
  description: The keys that did not read back or come back as sent, from C(portloom-cli).
  returned: on failure, when the router held other values
  type: list
  elements: dict
commands:
  description: The C(portloom-cli) command lines run, without the program's path.
  returned: always
  type: list
  elements: str
  sample: ["plan --settings /tmp/layout.json --router 10.20.0.1:23 --timeout 60 --json --password-file /dev/stdin"]
'''

import json
import os
import tempfile

from ansible.module_utils.basic import AnsibleModule
from ansible.module_utils.parsing.convert_bool import boolean
from ansible_collections.portloom.router.plugins.module_utils.portloom_cli import (
    CONNECTION_ARGS, PortloomCli, changes_diff, describe_failure, router_text)


def random_mac_setting(module):
    value = module.params['random_mac']
    if isinstance(value, str) and value.lower() == 'keep':
        return 'keep'
    try:
        return boolean(value)
    except TypeError:
        module.fail_json(msg='random_mac must be true, false or keep, not %r' % (value,))


def settings_of(module):
    """The layout as portloom-cli's settings file says it."""
    params = module.params
    return {
        'vlan': [{'adapter': row['adapter'], 'firstId': row['first_id'], 'count': row['count'],
                  'vlan1': row['vlan1']} for row in params['vlan']],
        'mixed': [{'adapter': row['adapter'], 'wan': row['wan']} for row in params['mixed']],
        'randomMac': random_mac_setting(module),
        'reboot': params['reboot'],
    }


def main():
    argument_spec = dict(
        host=dict(type='str', required=True),
        port=dict(type='int', default=23),
        vlan=dict(type='list', elements='dict', default=[], options=dict(
            adapter=dict(type='int', required=True),
            first_id=dict(type='int', required=True),
            count=dict(type='int', required=True),
            vlan1=dict(type='bool', default=False),
        )),
        mixed=dict(type='list', elements='dict', default=[], options=dict(
            adapter=dict(type='int', required=True),
            wan=dict(type='int', required=True),
        )),
        random_mac=dict(type='raw', default='keep'),
        verify=dict(type='bool', default=True),
        backup=dict(type='bool', default=False),
        backup_options=dict(type='dict', options=dict(
            dir_path=dict(type='path', required=True),
        )),
    )
    argument_spec.update(CONNECTION_ARGS)
    module = AnsibleModule(argument_spec=argument_spec, supports_check_mode=True,
                           required_if=[('backup', True, ['backup_options'])])
    params = module.params
    cli = PortloomCli(module)
    router = router_text(params['host'], params['port'])
    handle, settings_path = tempfile.mkstemp(prefix='portloom-layout-', suffix='.json', dir=module.tmpdir)
    with os.fdopen(handle, 'w') as settings_file:
        json.dump(settings_of(module), settings_file)
    common = ['--settings', settings_path, '--router', router] + cli.connection_args()
    result = dict(changed=False, router=router, commands=cli.commands)

    plan, rc, err = cli.run('plan', common)
    result.update(outcome=plan['outcome'], changes=plan.get('changes', []), fresh_macs=plan.get('freshMacs', 0))
    if plan['outcome'] != 'planned':
        module.fail_json(msg=describe_failure(plan, err), **result)
    would_change = bool(result['changes']) or result['fresh_macs'] > 0
    if module._diff:
        fresh = result['fresh_macs']
        note = '# %d MAC address%s drawn afresh\n' % (fresh, '' if fresh == 1 else 'es') if fresh else ''
        result['diff'] = changes_diff('%s (router)' % router, '%s (layout)' % router, result['changes'], note)
    if module.check_mode or not would_change:
        result['changed'] = would_change and module.check_mode
        module.exit_json(**result)

    args = list(common)
    if params['verify']:
        args.append('--verify')
    if params['backup']:
        backup_dir = params['backup_options']['dir_path']
        if not os.path.isdir(backup_dir):
            os.makedirs(backup_dir, 0o700)
        args += ['--backup', backup_dir]
    cli.change('apply', args, result)


if __name__ == '__main__':
    main()
