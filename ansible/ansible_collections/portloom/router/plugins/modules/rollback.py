#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: 2026 Portloom developers
# No licence is stated yet; see LICENSE.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
module: rollback
short_description: Put back the values a WAYOS router held before a layout, from its backup file
version_added: 1.0.0
description:
  - Types the values a backup file holds (written by M(portloom.router.layout) with C(backup=true),
    or by C(portloom-cli apply --backup)) back into the router the file names, reads them back, and only when all match
    commits them (C(portloom-cli rollback)).
  - Reads the router first; when it already holds every value of the backup, reports nothing changed and types
    nothing more.
  - In check mode only that read runs.
author:
  - Portloom developers (@portloom)
extends_documentation_fragment:
  - portloom.router.connection
options:
  backup_file:
    description:
      - The backup file. The router it names is the one rolled back.
    type: path
    required: true
'''

EXAMPLES = r'''
- name: Apply a layout with a backup
  portloom.router.layout:
    host: "{{ router_address }}"
    vlan: "{{ router_vlan }}"
    backup: true
    backup_options:
      dir_path: "{{ playbook_dir }}/backups"
  register: layout

- name: Put the values before it back
  portloom.router.rollback:
    backup_file: "{{ layout.backup_path }}"
    wait_back: 180
'''

RETURN = r'''
changed:
  description: Whether the router's committed values changed (in check mode, whether they would).
  returned: always
  type: bool
router:
  description: The router the backup names, HOST:PORT.
  returned: always
  type: str
  sample: 10.20.0.1:23
outcome:
  description:
    - How C(portloom-cli) reported the router, such as C(read) (check mode, or nothing to change), C(rolled-back),
      C(confirmed) (back after the reboot with every value) or C(not-verified).
  returned: always
  type: str
  sample: rolled-back
changes:
  description: Every key whose value the rollback puts back, with the value the router holds now and the backup's.
  returned: always
  type: list
  elements: dict
  sample: [{"key": "wan2_ifname", "current": "eth1.3", "planned": "eth3"}]
differences:
  description: The keys that did not read back or come back as saved, from C(portloom-cli).
  returned: on failure, when the router held other values
  type: list
  elements: dict
commands:
  description: The C(portloom-cli) command lines run, without the program's path.
  returned: always
  type: list
  elements: str
'''

import json

from ansible.module_utils.basic import AnsibleModule
from ansible.module_utils.common.text.converters import to_native
from ansible_collections.portloom.router.plugins.module_utils.portloom_cli import (
    CONNECTION_ARGS, PortloomCli, changes_diff, describe_failure)


def read_backup(module, path):
    """The router and values a backup file holds; portloom-cli checks the whole file again before it types any."""
    try:
        with open(path, 'rb') as backup_file:
            backup = json.loads(backup_file.read().decode('utf-8'))
        router = backup['router']
        values = backup['values']
        if backup.get('format') != 'portloom backup 1' or not isinstance(values, dict):
            raise ValueError('not a portloom backup')
    except (IOError, OSError, ValueError, KeyError, TypeError) as error:
        module.fail_json(msg='%s is not a backup portloom-cli can roll back: %s' % (path, to_native(error)))
    return router, values


def main():
    argument_spec = dict(backup_file=dict(type='path', required=True))
    argument_spec.update(CONNECTION_ARGS)
    module = AnsibleModule(argument_spec=argument_spec, supports_check_mode=True)
    params = module.params
    cli = PortloomCli(module)
    router, saved = read_backup(module, params['backup_file'])
    result = dict(changed=False, router=router, commands=cli.commands)

    read, rc, err = cli.run('read', ['--router', router] + cli.connection_args())
    result['outcome'] = read['outcome']
    if read['outcome'] != 'read':
        module.fail_json(msg=describe_failure(read, err), **result)
    held = read.get('values', {})
    # A key the router does not hold reads as "", as the router's shell prints nothing for it.
    result['changes'] = [dict(key=key, current=held.get(key, ''), planned=value)
                         for key, value in saved.items() if held.get(key, '') != value]
    if module._diff:
        result['diff'] = changes_diff('%s (router)' % router, params['backup_file'], result['changes'])
    if module.check_mode or not result['changes']:
        result['changed'] = bool(result['changes']) and module.check_mode
        module.exit_json(**result)

    args = ['--backup', params['backup_file']] + cli.connection_args()
    if not params['reboot']:
        args.append('--no-reboot')
    cli.change('rollback', args, result)


if __name__ == '__main__':
    main()
