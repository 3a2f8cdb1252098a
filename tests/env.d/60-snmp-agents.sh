# Sourced by scripts/testenv.sh after the private cupsd is up and before any Wine process starts.
# SNMP printers for the tests that ask printers over UDP 161, on 127.0.161.0/24, the range of no
# other suite. Each profile is a real snmpd (net-snmp) on port 161 of its own address, reading
# only its own configuration (-C -c), with only the modules it needs (-I), its log, pid file and
# persistent state under $FLASH_SNMP_DIR ($FLASH_TESTENV_DIR/snmp): NAME.conf, NAME.log (a
# "Connection from" line per request), NAME.pid, NAME.persist/. In the sandbox a normal user
# binds port 161 as root does: the sandbox's user namespace owns its network namespace, and
# the capabilities kept there (unshare --keep-caps) include binding ports below 1024 in it; no
# setcap or sysctl is needed. Port 9100 of these addresses is left free for a test's own PJL
# printer beside the agent. The agents are in the set-up's pids, stopped at the teardown.
#
#   profile          address         community     variable                      serves
#   hp-datecode      127.0.161.1     public        FLASH_SNMP_HP_DATECODE        fw-rom-datecode 01 15 "20201022"
#   hp-revision      127.0.161.2     public        FLASH_SNMP_HP_REVISION        fw-rom-revision "2509515_000481", datecode "20250915"
#   brother          127.0.161.3     public        FLASH_SNMP_BROTHER            Brother firmware "1.15"
#   kyocera          127.0.161.4     public        FLASH_SNMP_KYOCERA            Kyocera firmware "2T8_2000.004.201"
#   canon            127.0.161.5     public        FLASH_SNMP_CANON              Canon firmware "V03.07"
#   entity-only      127.0.161.6     public        FLASH_SNMP_ENTITY_ONLY        entPhysicalFirmwareRev .1 "", .2 "V4.10 2021-03-04"; SoftwareRev .1 "S1.0"
#   entity-software  127.0.161.7     public        FLASH_SNMP_ENTITY_SOFTWARE    entPhysicalFirmwareRev .1 "", .2 ""; SoftwareRev .1 "", .2 "3.4.1"
#   sysdescr-only    127.0.161.8     public        FLASH_SNMP_SYSDESCR_ONLY      sysDescr alone, a version in it; nothing else
#   v1-only          127.0.161.9     public (v1)   FLASH_SNMP_V1_ONLY            datecode "20190613"; a v2c request gets no answer
#   wrong-community  127.0.161.10    fleet-private FLASH_SNMP_WRONG_COMMUNITY    as hp-datecode; "public" gets no answer
#   secret           127.0.161.11    s3cret-fleet  FLASH_SNMP_SECRET             fw-rom-revision "2411111_000777"
#                                                  (FLASH_SNMP_SECRET_COMMUNITY holds the community)
#   state-down       127.0.161.12    public        FLASH_SNMP_STATE_DOWN         hrDeviceStatus 5 down, hrPrinterStatus 1 other
#   state-warning    127.0.161.13    public        FLASH_SNMP_STATE_WARNING      hrDeviceStatus 3 warning, hrPrinterStatus 4 printing
#   no agent         127.0.161.20    -             FLASH_SNMP_NO_AGENT           nothing listens: a closed port
#   restart-1..4     127.0.161.30-33 public        FLASH_SNMP_RESTART_1..4       sysUpTime and HP firmware from NAME.state
#
# Every agent but sysdescr-only also serves sysDescr, sysObjectID, sysUpTime (since the agent
# started, or from the state file), sysName (the profile's name), hrDeviceDescr (the model),
# and, unless said otherwise, hrDeviceStatus 2 running and hrPrinterStatus 3 idle. Each answers
# v1 and v2c, but v1-only, which answers v1 alone. The restart agents serve the system group and HP's firmware
# objects through pass_persist (tests/snmp/restart_agent.py), from $FLASH_SNMP_DIR/restart-N.state:
# one line per boot, "AT REVISION DATECODE" (AT in Unix seconds, '-' for an object the printer
# lacks); the last boot whose AT has come is in force, and sysUpTime counts from it. It starts as
# a boot a day ago with revision "2409048_052604" and datecode "20240904"; a test makes the
# printer restart at a moment T with new firmware by appending "T 2509515_000481 20250915\n" in
# one write (T may be still to come: until then the old boot holds), and takes the CTest lock
# snmp-restart-N while it uses that agent. restart-1 to 3 are the tests'; restart-4 is the
# check's own (tests/snmp), which puts its state file back when done.
#
# Hostile responders (tests/snmp/hostile_responder.py, one process, port 161 of each address and
# port 1161 for the replies from another port), a mode each, which that program describes;
# every request is recorded in $FLASH_SNMP_DIR/hostile/ADDRESS.log:
#   127.0.161.100 overlong    FLASH_SNMP_HOSTILE_OVERLONG    lengths past the datagram, no valid answer
#   127.0.161.101 wrong-id    FLASH_SNMP_HOSTILE_WRONG_ID    the request id plus one, nothing else
#   127.0.161.102 other-port  FLASH_SNMP_HOSTILE_OTHER_PORT  the answer from port 1161, nothing else
#   127.0.161.103 eight-bit   FLASH_SNMP_HOSTILE_EIGHT_BIT   strings with bytes past ASCII and control bytes
#   127.0.161.104 huge        FLASH_SNMP_HOSTILE_HUGE        one 65,507-byte answer
#   127.0.161.105 late-valid  FLASH_SNMP_HOSTILE_LATE_VALID  four bad datagrams, then the valid answer
#   127.0.161.106 silent      FLASH_SNMP_HOSTILE_SILENT      reads, never answers
# $FLASH_SNMP_DIR/profiles lists them all, one line each: NAME ADDRESS COMMUNITY VERSIONS VARIABLE.
# tests/snmp/snmp_agents_test.py checks that each answers as said here.
export FLASH_SNMP_DIR="$FLASH_TESTENV_DIR/snmp"
mkdir -p "$FLASH_SNMP_DIR"
snmp_python=$(command -v python3)
case $FLASH_SOURCE_DIR$FLASH_SNMP_DIR$snmp_python in
*[[:space:]]*)
    # pass_persist splits its command line at spaces, with no way of quoting.
    echo "test environment: SNMP agents: the checkout, build folder and python3 must have no spaces in their paths" >&2; exit 1 ;;
esac
: >"$FLASH_SNMP_DIR/profiles"
snmp_hp=1.3.6.1.4.1.11.2.3.9.4.2.1.1.3
snmp_entity=1.3.6.1.2.1.47.1.1.1.1

# snmp_printer MODEL DEVICE_STATUS PRINTER_STATUS: the Host Resources objects of a printer.
snmp_printer() {
    printf 'override 1.3.6.1.2.1.25.3.2.1.3.1 octet_str "%s"\n' "$1"
    printf 'override 1.3.6.1.2.1.25.3.2.1.5.1 integer %s\n' "$2"
    printf 'override 1.3.6.1.2.1.25.3.5.1.1.1 integer %s\n' "$3"
}
# snmp_system DESCR OBJECT_ID NAME: the system group, served by net-snmp's system_mib.
snmp_system() {
    printf 'sysdescr %s\nsysobjectid %s\nsysname %s\nsyscontact tests\nsyslocation loopback\n' "$1" "$2" "$3"
}
# snmp_datecode DIGITS: HP's fw-rom-datecode, two bytes that are not text and then the digits.
snmp_datecode() {
    printf 'override %s.5.0 octet_str 0x0115%s\n' "$snmp_hp" "$(printf '%s' "$1" | od -An -tx1 | tr -d ' \n')"
}

snmp_agents=()
# snmp_agent NAME ADDRESS COMMUNITY v1|v1,v2c MODULES OBJECTS: an snmpd on ADDRESS:161 whose
# objects are the snmpd.conf lines OBJECTS; its variable FLASH_SNMP_<NAME> holds the address.
snmp_agent() {
    local name=$1 address=$2 community=$3 versions=$4 modules=$5 objects=$6 variable
    variable=FLASH_SNMP_$(printf '%s' "$1" | tr 'a-z-' 'A-Z_')
    {
        echo "agentaddress udp:$address:161"
        if [ "$versions" = v1 ]; then
            # A community of the v1 security model alone: a v2c request fails the access check,
            # and snmpd drops it unanswered as it does a wrong community.
            printf 'com2sec %s default %s\ngroup %s v1 %s\nview all included .1\naccess %s "" v1 noauth exact all none none\n' \
                "$name" "$community" "$name" "$name" "$name"
        else
            echo "rocommunity $community"
        fi
        printf '%s\n' "$objects"
    } >"$FLASH_SNMP_DIR/$name.conf"
    # No MIB files are read (the agent needs none), so the machine's MIBs leave no warnings.
    MIBS= MIBDIRS= SNMP_PERSISTENT_DIR="$FLASH_SNMP_DIR/$name.persist" \
        snmpd -f -Lf "$FLASH_SNMP_DIR/$name.log" -C -c "$FLASH_SNMP_DIR/$name.conf" \
        -p "$FLASH_SNMP_DIR/$name.pid" -I "$modules" </dev/null >"$FLASH_SNMP_DIR/$name.out" 2>&1 &
    pids+=($!)
    snmp_agents+=("$name $address $community ${versions%%,*} $!")
    echo "$name $address $community $versions $variable" >>"$FLASH_SNMP_DIR/profiles"
    export "$variable=$address"
}
snmp_standard=system_mib,override,vacm_conf

snmp_agent hp-datecode 127.0.161.1 public v1,v2c "$snmp_standard" "$(
    snmp_system "HP LaserJet M404dn, JETDIRECT, EEPROM JSI24090012" .1.3.6.1.4.1.11.2.3.9.1 hp-datecode
    snmp_printer "HP LaserJet Pro M404dn" 2 3
    snmp_datecode 20201022
)"

snmp_agent hp-revision 127.0.161.2 public v1,v2c "$snmp_standard" "$(
    snmp_system "HP Color LaserJet Pro M454dw, JETDIRECT, EEPROM JSI25090015" .1.3.6.1.4.1.11.2.3.9.1 hp-revision
    snmp_printer "HP Color LaserJet Pro M454dw" 2 3
    snmp_datecode 20250915
    echo "override $snmp_hp.6.0 octet_str \"2509515_000481\""
)"

snmp_agent brother 127.0.161.3 public v1,v2c "$snmp_standard" "$(
    snmp_system "Brother NC-8800w, Firmware Ver.1.15  (20.11.17),MID 8CE-G09,FID 2" .1.3.6.1.4.1.2435.2.3.9.1 brother
    snmp_printer "Brother HL-L8360CDW series" 2 3
    echo 'override 1.3.6.1.4.1.2435.2.4.3.1240.6.5.0 octet_str "1.15"'
)"

snmp_agent kyocera 127.0.161.4 public v1,v2c "$snmp_standard" "$(
    snmp_system "KYOCERA Document Solutions Printing System" .1.3.6.1.4.1.1347.41 kyocera
    snmp_printer "ECOSYS P3145dn" 2 3
    echo 'override 1.3.6.1.4.1.1347.43.5.4.1.5.1.1 octet_str "2T8_2000.004.201"'
)"

snmp_agent canon 127.0.161.5 public v1,v2c "$snmp_standard" "$(
    snmp_system "Canon iR-ADV C5535 /P" .1.3.6.1.4.1.1602.4.7 canon
    snmp_printer "Canon iR-ADV C5535 /P" 2 3
    echo 'override 1.3.6.1.4.1.1602.1.1.1.4.0 octet_str "V03.07"'
)"

snmp_agent entity-only 127.0.161.6 public v1,v2c "$snmp_standard" "$(
    snmp_system "NetPrint NP-100 v0.9" .1.3.6.1.4.1.99999.1 entity-only
    snmp_printer "NetPrint NP-100" 2 3
    echo "override $snmp_entity.2.1 octet_str \"Printer chassis\""
    echo "override $snmp_entity.2.2 octet_str \"Controller\""
    echo "override $snmp_entity.9.1 octet_str \"\""
    echo "override $snmp_entity.9.2 octet_str \"V4.10 2021-03-04\""
    echo "override $snmp_entity.10.1 octet_str \"S1.0\""
)"

snmp_agent entity-software 127.0.161.7 public v1,v2c "$snmp_standard" "$(
    snmp_system "NetPrint NP-200 v0.8" .1.3.6.1.4.1.99999.2 entity-software
    snmp_printer "NetPrint NP-200" 2 3
    echo "override $snmp_entity.2.1 octet_str \"Printer chassis\""
    echo "override $snmp_entity.2.2 octet_str \"Controller\""
    echo "override $snmp_entity.9.1 octet_str \"\""
    echo "override $snmp_entity.9.2 octet_str \"\""
    echo "override $snmp_entity.10.1 octet_str \"\""
    echo "override $snmp_entity.10.2 octet_str \"3.4.1\""
)"

# Without system_mib: not even sysUpTime.
snmp_agent sysdescr-only 127.0.161.8 public v1,v2c override,vacm_conf \
    'override 1.3.6.1.2.1.1.1.0 octet_str "Xerox VersaLink B400 Printer; System 72.26.11, Controller 1.64.6"'

snmp_agent v1-only 127.0.161.9 public v1 "$snmp_standard" "$(
    snmp_system "HP ETHERNET MULTI-ENVIRONMENT,ROM R.22.01,JETDIRECT,JD95,EEPROM R.25.09" .1.3.6.1.4.1.11.2.3.9.1 v1-only
    snmp_printer "HP LaserJet 4250" 2 3
    snmp_datecode 20190613
)"

snmp_agent wrong-community 127.0.161.10 fleet-private v1,v2c "$snmp_standard" "$(
    snmp_system "HP LaserJet M404dn, JETDIRECT, EEPROM JSI24090012" .1.3.6.1.4.1.11.2.3.9.1 wrong-community
    snmp_printer "HP LaserJet Pro M404dn" 2 3
    snmp_datecode 20201022
)"

export FLASH_SNMP_SECRET_COMMUNITY=s3cret-fleet
snmp_agent secret 127.0.161.11 "$FLASH_SNMP_SECRET_COMMUNITY" v1,v2c "$snmp_standard" "$(
    snmp_system "HP LaserJet Enterprise M611dn, JETDIRECT, EEPROM 2411111_000777" .1.3.6.1.4.1.11.2.3.9.1 secret
    snmp_printer "HP LaserJet Enterprise M611dn" 2 3
    echo "override $snmp_hp.6.0 octet_str \"2411111_000777\""
)"

snmp_agent state-down 127.0.161.12 public v1,v2c "$snmp_standard" "$(
    snmp_system "HP LaserJet M404dn, JETDIRECT, EEPROM JSI24090012" .1.3.6.1.4.1.11.2.3.9.1 state-down
    snmp_printer "HP LaserJet Pro M404dn" 5 1
    snmp_datecode 20201022
)"

snmp_agent state-warning 127.0.161.13 public v1,v2c "$snmp_standard" "$(
    snmp_system "HP LaserJet M404dn, JETDIRECT, EEPROM JSI24090012" .1.3.6.1.4.1.11.2.3.9.1 state-warning
    snmp_printer "HP LaserJet Pro M404dn" 3 4
    snmp_datecode 20201022
)"

export FLASH_SNMP_NO_AGENT=127.0.161.20
echo "no-agent $FLASH_SNMP_NO_AGENT - - FLASH_SNMP_NO_AGENT" >>"$FLASH_SNMP_DIR/profiles"

# system_mib left out: pass_persist serves the whole system group, sysUpTime included.
for snmp_n in 1 2 3 4; do
    printf '# AT REVISION DATECODE\n%d 2409048_052604 20240904\n' $(($(date +%s) - 86400)) >"$FLASH_SNMP_DIR/restart-$snmp_n.state"
    snmp_agent "restart-$snmp_n" "127.0.161.$((29 + snmp_n))" public v1,v2c pass_persist,override,vacm_conf "$(
        for snmp_tree in .1.3.6.1.2.1.1 ".$snmp_hp"; do
            echo "pass_persist $snmp_tree $snmp_python $FLASH_SOURCE_DIR/tests/snmp/restart_agent.py $FLASH_SNMP_DIR/restart-$snmp_n.state restart-$snmp_n"
        done
        snmp_printer "HP LaserJet Pro M404dn" 2 3
    )"
done

snmp_hostile=(overlong wrong-id other-port eight-bit huge late-valid silent)
snmp_hostile_args=()
for snmp_n in "${!snmp_hostile[@]}"; do
    snmp_hostile_args+=("127.0.161.$((100 + snmp_n))=${snmp_hostile[snmp_n]}")
    snmp_variable=FLASH_SNMP_HOSTILE_$(printf '%s' "${snmp_hostile[snmp_n]}" | tr 'a-z-' 'A-Z_')
    export "$snmp_variable=127.0.161.$((100 + snmp_n))"
    echo "hostile-${snmp_hostile[snmp_n]} 127.0.161.$((100 + snmp_n)) any v1,v2c $snmp_variable" >>"$FLASH_SNMP_DIR/profiles"
done
"$snmp_python" "$FLASH_SOURCE_DIR/tests/snmp/hostile_responder.py" "$FLASH_SNMP_DIR/hostile" "${snmp_hostile_args[@]}" \
    </dev/null >"$FLASH_SNMP_DIR/hostile.out" 2>&1 &
pids+=($!)
snmp_hostile_pid=$!

# Each agent answers before the tests start, as itself: its sysName is its name (two agents
# bound to one address would both start, and one of them would answer for the other). A restart
# agent is asked for a firmware object too, so that both its pass_persist helpers are running.
for snmp_entry in "${snmp_agents[@]}"; do
    read -r snmp_name snmp_address snmp_community snmp_version snmp_pid <<<"$snmp_entry"
    snmp_probe=(1.3.6.1.2.1.1.5.0) snmp_expected="STRING: \"$snmp_name\""
    [ "$snmp_name" != sysdescr-only ] || snmp_probe=(1.3.6.1.2.1.1.1.0) snmp_expected="STRING: \"Xerox"
    [[ $snmp_name != restart-* ]] || snmp_probe+=("$snmp_hp.6.0")
    snmp_answer=
    for _ in $(seq 40); do
        snmp_answer=$(MIBS= MIBDIRS= snmpget -"$snmp_version" -c "$snmp_community" -t 0.25 -r 0 "$snmp_address" "${snmp_probe[@]}" 2>&1) &&
            [[ $snmp_answer == *"$snmp_expected"* ]] && break
        kill -0 "$snmp_pid" 2>/dev/null || break
    done
    if [[ $snmp_answer != *"$snmp_expected"* ]]; then
        echo "test environment: SNMP agent $snmp_name did not answer on $snmp_address:161 as itself: ${snmp_answer:-nothing}; its log: $(tail -q -n 3 "$FLASH_SNMP_DIR/$snmp_name.out" "$FLASH_SNMP_DIR/$snmp_name.log" 2>/dev/null | grep -v '^\s*$' | tail -n 4)" >&2
        exit 1
    fi
done
for _ in $(seq 100); do
    [ -e "$FLASH_SNMP_DIR/hostile/listening" ] || ! kill -0 "$snmp_hostile_pid" 2>/dev/null && break
    sleep 0.1
done
[ -e "$FLASH_SNMP_DIR/hostile/listening" ] ||
    { echo "test environment: the hostile SNMP responders (127.0.161.100-106) did not start: $(tail -n 3 "$FLASH_SNMP_DIR/hostile.out")" >&2; exit 1; }
unset snmp_python snmp_hp snmp_entity snmp_agents snmp_standard snmp_n snmp_tree snmp_hostile snmp_hostile_args \
    snmp_variable snmp_hostile_pid snmp_entry snmp_name snmp_address snmp_community snmp_version snmp_pid snmp_probe snmp_expected snmp_answer
unset -f snmp_printer snmp_system snmp_datecode snmp_agent
