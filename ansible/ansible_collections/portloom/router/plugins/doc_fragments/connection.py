# -*- coding: utf-8 -*-
# Copyright: 2026 Portloom developers
# No licence is stated yet; see LICENSE.

from __future__ import absolute_import, division, print_function

__metaclass__ = type


class ModuleDocFragment(object):
    # The options every module of portloom.router takes to reach a router through portloom-cli.
    DOCUMENTATION = r'''
options:
  password:
    description:
      - The router's root password.
      - Falls back to the environment variable C(PORTLOOM_PASSWORD) of the controller.
      - Handed to C(portloom-cli) on its standard input only; never on a command line, in a file or in the
        environment of a child process. Keep it in an Ansible vault.
    type: str
  timeout:
    description:
      - Seconds from the connection being made to the shell's greeting (C(portloom-cli --timeout)).
    type: int
    default: 60
  reboot:
    description:
      - End the script with C(reboot), so the router restarts on the values just committed.
    type: bool
    default: true
  wait_back:
    description:
      - After the reboot, wait at most this many seconds for the router to greet again and read the values back
        from the restarted router (C(portloom-cli --wait-back)). Needs C(reboot).
    type: int
  allow_public:
    description:
      - Also connect to a router outside the local networks, to which telnet sends the password in clear text.
    type: bool
    default: false
  portloom_cli:
    description:
      - The C(portloom-cli) program, as a name looked up on the C(PATH) of the controller or as a path.
    type: path
    default: portloom-cli
notes:
  - "Runs on the controller (C(connection: local)); each inventory host is one router."
  - With C(pipelining = True) in C(ansible.cfg) the module's arguments, the password among them, reach the module on
    its standard input instead of a temporary file.
requirements:
  - portloom-cli on the controller
'''
