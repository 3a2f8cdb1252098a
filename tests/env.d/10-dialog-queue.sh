# A spooler queue of the dialog tests' own, so the printer list has an entry to select.
# Its device is the discard port of loopback: nothing is ever sent to it by these tests.
step "queue DialogTestQueue" lpadmin -p DialogTestQueue -E -v socket://127.0.0.1:9 -m raw
