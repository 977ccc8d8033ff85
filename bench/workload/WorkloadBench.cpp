// How ORVOServices keeps serving while a peer causes heavy work. Each case
// starts the service on a program folder of its own and runs a load for
// about a minute, on loopback addresses:
//   stream-60s           one registered device's connection writing access
//                        events as fast as the socket takes them, 60 s;
//   devices-2000         2,000 registered devices, each sending an event a
//                        second at a moment drawn at random;
//   devices-10000        the same with 10,000 devices (DoorsWaitBench.cpp;
//                        with goal lines of its own, below);
//   record-files         a device's record file of 200,000 access records,
//                        then another device's of 64 MiB, each put into
//                        Upload/<MAC>/ and named in a SyncActivity, its
//                        answer awaited and its rows counted, while 100
//                        devices send an event a second;
//   stand-ins-1000       one address standing in for 1,000 away registered
//                        devices, a connection claiming each one's MAC,
//                        each sending a RequestACID "ALL" (a user file of
//                        the site's 2,000 persons), a HeartBeat and an event
//                        every second;
//   made-up-reports-960  120 addresses x 8 connections writing status
//                        reports of made-up MACs as fast as their sockets
//                        take them and never reading, each made again when
//                        the service closes it, the service at an
//                        open-files limit of 1,024 (room for 960);
//   flood-127            another account (nobody) opening connections to
//                        the service's port from 127.0.0.1, about 150,000
//                        a second, each reset at once (needs root).
// Meanwhile, each a goal line "<case> <what>":
//   desktop request   the desktop program's link, connected before the
//                     load, asks for the devices found every 2 s: the
//                     slowest answer (< 0.5 s); in flood-127 the link
//                     connects 10, 25 and 40 s into the flood, and
//                     "desktop connect" is the slowest time from a connect
//                     to its first answer (< 1 s);
//   new device        a registered device that connects 10 s into the
//                     load: from its connect until its first event is
//                     acknowledged (< 5 s);
//   events            5 connected registered devices each send an event a
//                     second: the median and slowest acknowledgement
//                     (< 1 s each);
//   latest tick       the probe "HeartBeat" the service sends an idle
//                     device of version 0 every heartbeat tick (6 s): the
//                     largest lateness of a probe after the one before
//                     (< 1 s);
//   memory            the service's peak resident size (< 256 MB in
//                     record-files; printed for the others);
//   log a minute      the growth of the service's log files during the
//                     load, scaled to a minute (< 6 MB).
// The load's own figures are printed beside them.
//
// The cases that follow (WorkerBoundsBench.cpp) ask how far the service
// bounds its work, each with goal lines of its own:
//   import-killed        a device names a record file of 200,000 records;
//                        once 40 % of them are stored the service is
//                        killed (SIGKILL) and started again on the same
//                        program folder, and the device names the same
//                        file (name and MD5) again: "records stored twice"
//                        (the device's rows beyond their distinct personnel
//                        IDs, every record has its own: 0) and "records
//                        stored" (all 200,000 once, the second naming
//                        answered 0);
//   reupload             a device names a record file of 200,000 records;
//                        while they are being stored a file of 5,000 other
//                        records is written beside it under a temporary
//                        name and renamed over it, as the upload server
//                        puts an upload in place; once the first is
//                        answered the device names the new one (its MD5):
//                        "records stored" (both files' records, every one
//                        once, both answered 0);
//   wal-imports          100 registered devices each name a record file of
//                        5,000 records at once: "wal largest", the largest
//                        size of the database's log (DB/ORVO.db-wal,
//                        sampled every 100 ms) until 5 s after the last
//                        answer (< 64 MiB), "wal after pause", its size
//                        then (< 8 MiB), and "records stored" (all 500,000
//                        once, every file answered 0);
//   reconnect-acid       a site of 20,000 persons; one address connects
//                        again and again for 30 s (8 connections, each
//                        closed by the service when another claims the MAC
//                        and made again at once), each connection sending
//                        a status report claiming the same registered MAC
//                        and two RequestACID "ALL": "memory" (the service's
//                        peak until the end of the case, < 256 MB) and
//                        "beside work idle", the time from the host's stop
//                        until the processor time of the service's threads
//                        at nice 10 (those beside the worker and the ones
//                        they start) stops growing, by less than a clock
//                        tick (10 ms) in a second (< 10 s; watched for
//                        120 s at most);
//   overload-mix         300 registered devices each sending 100 events
//                        every 2 s, 4 asking for their user file (20,000
//                        persons) again as soon as the last came, 2 naming
//                        record files of 200,000 records at the start, for
//                        60 s: the two -wal lines of wal-imports, the
//                        second 5 s after the load stopped and the imports
//                        were answered;
//   keypad-events        a site of 50,000 persons; 400 registered devices
//                        each sending 8 keypad events a second (Type 16, no
//                        personnel ID, a code of the device's own that no
//                        person has), 60 s;
//   write-lock-5s        100 registered devices each sending an event a
//                        second; 15 s into the load this process takes the
//                        database's write lock (BEGIN IMMEDIATE and a small
//                        write) and holds it for 5 s; the new device
//                        connects 1 s into the hold;
//   write-lock-at-start  the same devices; the lock is held from before the
//                        service's start for 12 s, the desktop program
//                        connects 6 s after the start ("desktop connect":
//                        from its first try to its first answer, < 1 s),
//                        the new device 8 s after it, the others as soon
//                        as the service takes connections.
// Where they measure how the service serves meanwhile (reconnect-acid,
// overload-mix, keypad-events and the write-lock cases), the desktop
// request and the new device are measured as above, and a light device
// takes the place of the 5 sample devices: it sends an event every 0.5 s,
// "light device events" the median and slowest acknowledgement (< 1 s
// each). In the write-lock cases that line takes only the events neither
// sent during the hold nor waiting when it began, and "events in the hold"
// asks that those were acknowledged within 1 s of the hold's end (the
// service cannot store them before). The service's peak size, the ticks
// and the log's growth are printed there, not goals. A case takes about a
// minute; those with imports as long as the imports take (each answer is
// awaited for 300 s at most), reconnect-acid up to 2.5 minutes (the watch).
//
// The cases that follow (WaitingBench.cpp) ask how the service waits for a
// database another program keeps busy (this process holds its write lock
// as in the write-lock cases), what it does with an import whose answer
// was lost, and with uploads that are no ordinary files:
//   emergency-lock-2s    20 registered devices online, each with a relay,
//                        the emergency opening on (SystemSetting
//                        OpenDoorAtEmergency "1"), the desktop program's
//                        link connected; the lock is held for 2 s and 0.2 s
//                        into it 5 of the devices each raise an emergency
//                        alarm (AlarmCode 9, an alarm ID of its own); 5 s
//                        after the hold: "keep-open commands", the
//                        RequestEmergencyKeepOpenDoor commands each device
//                        received (1 per alarm and device: 5 each),
//                        "emergency notices", the notices of an emergency
//                        opening (MSG_S2C_EMERGENCY_OPEN_NOTIFY) the link
//                        received naming each alarming device (1 per
//                        alarm), and "alarm rows", the AlarmLog rows of
//                        each alarm (1 per alarm);
//   emergency-lock-10s   the same with a hold of 10 s;
//   mobile-access-sigterm
//                        20 registered devices each put a file of
//                        mobile-access statuses in their upload folder
//                        (5 of the site's credentials each, every one
//                        changed) and name it in a SyncMobileAccess while
//                        the lock is held; 2 s after the lock was taken the
//                        service gets SIGTERM, the lock still held (let go
//                        once the service ended): "statuses stored", of the
//                        uploads answered 0, those whose statuses are all in
//                        MobileAccess after the service ended (all of
//                        them); how many were answered at all, and how long
//                        the stop took, are printed;
//   mobile-access-sigterm-released
//                        the same, the lock let go 100 ms before the
//                        SIGTERM;
//   reconnect-lock-60s   2,500 registered devices each connect again every
//                        second (a connection that lasts a second, then a
//                        new one from the same address at once; one the
//                        service closed comes back a second later), each
//                        connection sending a status report whose MD5
//                        texts differ from the device's row, so that a key
//                        send is due; 10 s into the load the lock is taken
//                        and held for 60 s, the load stops 20 s after it.
//                        The light device sends an event every 0.5 s
//                        whether or not those before were answered, each
//                        awaited for 150 s at most; "light device events"
//                        and "events in the hold" as in the write-lock
//                        cases, the desktop request, the new device (2 s
//                        after the hold) and "memory", the service's peak
//                        (< 256 MB); the descriptors the service held at
//                        most during the hold (sampled every 0.25 s) are
//                        printed;
//   reupload-after-reset a device names a record file of 200,000 records;
//                        once half of them are stored its connection is
//                        reset (SO_LINGER 0), so that the answer cannot
//                        reach it; it connects again, the same file is put
//                        in place again (its copy renamed over the name)
//                        and it names the file again: "records stored
//                        twice" (the rows beyond their distinct personnel
//                        IDs: 0), with the second naming's answer;
//   special-files        one device names an upload that is a symbolic link
//                        to /dev/zero, another a FIFO in its upload folder,
//                        then a third an ordinary record file of 1,000
//                        records: "ordinary file answered" (< 5 s from its
//                        naming, awaited for 30 s) and "stop", from SIGTERM
//                        to the service's end (< 3 s; killed after 10 s).
//
// The cases that follow (DatabaseShareBench.cpp) ask how the service waits
// for a database another program keeps busy, and how it serves while it
// imports files that hold no records:
//   lock-gaps-100-5      300 registered devices each sending an event a
//                        second (each event a Time of its own) and two
//                        registered devices' record files of 200,000 and
//                        50,000 records named at the start, while another
//                        connection of this process takes the database's
//                        write lock again and again for 60 s (BEGIN
//                        IMMEDIATE, a small write, held 100 ms, COMMIT,
//                        then 5 ms free; while the service holds the lock
//                        it tries again every millisecond): "events stored
//                        once" (the rows of each event, by its device and
//                        Time: every event answered 0 stored once, none
//                        twice, none stored that was not answered 0) and
//                        "events", the median and slowest answer to the
//                        300 devices' events (slowest < 1 s); the other
//                        program's share of the time, the files' answers
//                        and the desktop program's slowest answer (asked
//                        every 2 s) are printed;
//   lock-gaps-random     the same with the lock held 1 to 200 ms and then
//                        free 1 to 20 ms, drawn at random, as a program
//                        importing persons or clearing a log in chunks;
//   reader-gaps          2,000 registered devices each sending an event a
//                        second and a record file of 200,000 records named
//                        at the start, while another connection keeps a
//                        read transaction open for 60 s but 10 ms a second
//                        (BEGIN, a SELECT over AccessRecord stepped a row
//                        every 100 ms for 1 s, COMMIT): "wal largest", the
//                        largest size of DB/ORVO.db-wal sampled every
//                        100 ms (< 64 MiB), "events" as above (with the
//                        slowest of device 1, the fleet's first) and
//                        "desktop request" (< 0.5 s); the reader's slowest
//                        first step (how long its BEGIN waited) is printed;
//   reader-gaps-...      the same for 40 s, varied by the parts of the name,
//                        in this order: "-count" the reader counts the
//                        Devices rows instead (BEGIN, SELECT COUNT(*) FROM
//                        Devices, held 1 s without reading more, COMMIT);
//                        "-late" the file is named 3 s after the reader
//                        began; "-busy4" four processes beside the load each
//                        keep a processor busy (sh -c 'while :; do :;
//                        done', started before the load and killed after
//                        it). The variants: reader-gaps-late, -busy4,
//                        -late-busy4, -count, -count-late, -count-busy4,
//                        -count-late-busy4;
//   two-readers          as reader-gaps-count, with a second such reader
//                        that begins half a second after the first, so
//                        that one of them always reads: the log cannot be
//                        emptied (that is the admitted limit), its largest
//                        size is printed; "events" and "desktop request"
//                        are the goals; two-readers-busy4 with the four
//                        busy processes;
//   no-record-files      four files of 64 MiB that hold no records, each
//                        named by a registered device of its own, one after
//                        another: zeros ({"Records":[0,0,...]}), the same
//                        encrypted as devices upload, elements that are
//                        arrays nested 990 deep, and one element that is
//                        an object of 5 million keys; meanwhile the light
//                        device sends an event every 0.2 to 0.5 s and the
//                        desktop link asks every 0.2 s: for each file
//                        ("<case> <file> ..."), "desktop request" and
//                        "light device events", the slowest of those under
//                        way during its import, from its naming to its
//                        answer (< 0.2 s each).
//
// The cases that follow (DoorCommandsBench.cpp) ask what reaches the doors,
// and how soon, while another program holds the database's write lock (as
// in the write-lock cases) or keeps it busy; the devices have a door each
// (a DeviceRelay row of RelayTypeA) and an emergency alarm opens every
// door (SystemSetting OpenDoorAtEmergency "1"):
//   doors-reach-lock-6s  2,000 registered devices; the desktop program's
//                        link connected, the lock taken and held 6 s; the
//                        devices connect during its first 2.5 s, each
//                        answering the service's status request (how many
//                        did by 3.5 s is printed); 3.5 s into the lock the
//                        link asks for lock-down (MSG_C2S_REQUEST_LOCK_DOWN
//                        with an event name), at 4 s for reset
//                        (MSG_C2S_REQUEST_RESET), at 4.5 s one device
//                        raises an emergency alarm (AlarmCode 9); awaited
//                        until 5 s after the lock's end: "lock-down
//                        reached", "reset reached" and "emergency
//                        reached", the devices that received a
//                        RequestKeepLockDoor, a RequestEmergencyCloseDoor
//                        and a RequestEmergencyKeepOpenDoor (2,000 of 2,000
//                        each);
//   door-answers-lock-10s
//                        50 registered devices online and the link
//                        connected; one of them has an entry reader with
//                        anti-passback (a DeviceAntiPassbackSetting row)
//                        and has fetched its configuration file; the lock
//                        is held 10 s; 0.2 s into it another device sends
//                        an event (which meets the lock), 0.5 s later a
//                        third raises an emergency alarm and the one with
//                        the reader asks an anti-passback question (a
//                        person at its entry); until 5 s after
//                        the lock's end: "keep-open commands", the slowest
//                        time from the alarm until a device received its
//                        RequestEmergencyKeepOpenDoor (< 0.5 s, every
//                        device exactly 1), "anti-passback answer" (< 0.5
//                        s) and "alarm rows", the AlarmLog rows of the
//                        alarm (1); when the event was answered is printed;
//   door-answers-gaps    800 registered devices online and the link
//                        connected, while another connection of this
//                        process writes in transactions held 100 ms with
//                        5 ms free between them (as lock-gaps-100-5) for
//                        20 s; 5 s in one device raises an emergency alarm,
//                        and 50 others each send an event a second
//                        throughout: "alarm acted on", the slowest time
//                        from the alarm to a device's keep-open command
//                        (< 0.5 s, all 800 told), and "events", the slowest
//                        answer to the 50 devices' events (< 1 s, every one
//                        answered; awaited 5 s after the load);
//   first-write-lock-2s  10 registered devices online; the service logs
//                        every frame's lines (--log-period-ms 0); the lock
//                        is held 2 s, and 0.2 s into it a registered device
//                        connects and writes its status report, an event
//                        and an emergency alarm in one send; until 5 s
//                        after the lock's end: "event answered", the
//                        event's Ack Result ("0"), "event rows", its
//                        AccessRecord rows (1), "alarm handlings", how many
//                        times the service handled the alarm frame, each
//                        handling's line "CControl::OnSocketMsg:
//                        (<ip>:<port>)ID = 0x108" counted in the log once
//                        the service ended (at most 2; none is a miss),
//                        and "service CPU during the lock", the service's
//                        processor time (user and system) during the lock
//                        as a share of one core (< 0.1).
// The cases that follow (StoredOnceBench.cpp) ask whether a device is told
// "stored" (Result "0") only once what it sent is stored, and whether each
// event and record is stored once whatever ends a connection or the
// process:
//   full-disk-stored     the service's whole program folder on a small disk
//                        of the case's own (a tmpfs in a mount namespace of
//                        its own; root or user namespaces); 100 credentials
//                        in MobileAccess, and in each of 10 registered
//                        devices' upload folders a file setting 5 of them;
//                        the disk is filled to the last byte, then each
//                        device reports 5 others set one at a time
//                        (ReportMobileAccess) and names its file
//                        (SyncMobileAccess), the answers awaited 20 s at
//                        most; once the disk has room again and the service
//                        has stopped (SIGTERM): "told stored, not stored",
//                        the uses answered 0 and the uploads answered 0 whose
//                        statuses are not in MobileAccess (0); how many were
//                        answered at all, and with what, is printed;
//   ended-during-lock    3 registered devices each send 5 events (each a Seq
//                        and Time of its own), answered; this process holds
//                        the write lock for 2 s and 0.2 s into it each sends
//                        5 more, the last in the segment that ends its
//                        connection: one by a half-close (it goes on reading
//                        until the service closes its side, 5 s after the
//                        hold at most), one by an orderly close, one by a
//                        reset; after the hold each connects again and sends
//                        every event it has no "0" for, again every 3 s
//                        while one has none (30 s at most): "rows per event"
//                        (every event's rows: 1 each; the worst is printed);
//   kill-resend          300 registered devices each make an event a second
//                        (a Seq and Time of its own) and keep it until it is
//                        answered "0", sending it again 5 s after its last
//                        send and, on each new connection, once they have
//                        reported; the service is killed (SIGKILL) 16 times,
//                        2 to 5 s (drawn) after it takes connections again,
//                        and started again on the same program folder, the
//                        devices connecting again every 200 ms; 5 s after
//                        the last start the events stop and those without a
//                        "0" are sent on for 60 s at most: "stored twice"
//                        (events with more than one row: 0), "lost" (events
//                        answered 0 without a row: 0) and "answered 1"
//                        (events answered otherwise than 0 at least once: 0);
//   answer-never-read    a device names a record file of 20,000 records on a
//                        connection it no longer reads (the answer lands in
//                        its socket, which the kernel acknowledges, unread);
//                        5 s after the answer came the connection is reset
//                        (SO_LINGER 0); it connects again, the same file is
//                        put in place again and it names the file (name and
//                        MD5) again: "records stored twice" (the rows beyond
//                        their distinct personnel IDs: 0), with the second
//                        naming's answer;
//   paced-import-turns   another connection of this process keeps a read
//                        transaction open while the case lasts (the log
//                        cannot be emptied meanwhile: once above 8 MiB the
//                        imports are paced, a slice a second); a device
//                        names a record file of 200,000 records, and once
//                        the log is above 8 MiB another device names one of
//                        2,000: "small file answered" (from its naming to its
//                        answer, < 30 s; awaited 150 s at most) and "wal
//                        largest" (DB/ORVO.db-wal sampled every 100 ms,
//                        < 64 MiB); the large file's progress is printed.
// The cases that follow (SlowDiskBench.cpp) run the service on a slow disk
// (a library preloaded into it delays each page it writes to its database
// file, tests/support/SlowDisk.h; its log is written as fast as the disk
// writes):
//   slow-disk-2ms        a page written in 2 ms; 300 registered devices send
//                        an event a second and a record file of 200,000
//                        records is named at the start, while another
//                        program keeps a read transaction open 1 s and lets
//                        go for 10 ms, again and again, reads every 20 ms
//                        and writes a row every second, for 40 s; a device
//                        asks an anti-passback question every second and
//                        another raises an emergency alarm every 4 s:
//                        "longest shut", the longest time the service kept
//                        the log shut, as its log says at the stop (< 0.2
//                        s), "other program's reader" (its BEGINs) and
//                        "other program's reads" (each: none failed, < 0.5
//                        s), "other program's writes" (none failed),
//                        "anti-passback answer" and "keep-open command" (the
//                        asking device's, from the alarm; < 0.5 s each);
//   slow-disk-1ms        the same with a page written in 1 ms.
//
// The cases that follow (DoorsWaitBench.cpp) ask whether 10,000 devices are
// served as fast as fewer whatever closes the service's write gate, and
// whether what a person at a door waits for is answered whatever else a
// connection, the desktop program's link or the intake holds:
//   devices-10000        as above, and beside the probes' goal lines those
//                        of this size: "events median" (< 0.1 s) and
//                        "events slowest" (< 0.5 s), the sample devices'
//                        acknowledgements, and "desktop request slowest"
//                        (< 0.2 s); the service's processor time (user and
//                        system, from the load's start until its answers
//                        came) per event stored meanwhile is printed, in
//                        microseconds;
//   devices-10000-gate   the site of devices-10000 twice in one run: first
//                        as it is (its figures printed), then with another
//                        connection of this process taking the database's
//                        write lock once a second (BEGIN IMMEDIATE, a small
//                        write, held 20 ms, COMMIT), so that the service's
//                        write gate closes every second: the goal lines of
//                        devices-10000 for the second run, and "CPU per
//                        event", the second run's processor time per event
//                        stored over the first's (<= 1.2x, both printed).
// In the door cases the devices have a door each and an emergency alarm
// opens every door (as in doors-reach-lock-6s), the desktop program's link
// is connected, and 20 registered devices are online beside a device with
// an entry reader with anti-passback that has fetched its configuration
// file (as in door-answers-lock-10s), the asker. Where this process holds
// the write lock it holds it 5 s: what is to wait is sent 0.2 s into it,
// and 0.5 s later the asker raises an emergency alarm (AlarmCode 9) and
// asks an anti-passback question, both awaited until 5 s after the lock's
// end: "keep-open commands", the slowest time from the alarm until a
// device (each one, the asker included) received its
// RequestEmergencyKeepOpenDoor (< 0.5 s, every device; those told more than
// once are counted in the figure), and "anti-passback answer" (< 0.5 s):
//   door-behind-20-events
//                        the asker sends 20 events under the lock (each a
//                        Seq and Time of its own), then its alarm and
//                        question on the same connection; how many events
//                        were answered by the end is printed;
//   door-behind-200-events
//                        the same with 200 events;
//   door-behind-record-files
//                        no lock; the asker names two record files of
//                        30,000 records, one after the other (each put
//                        into Upload/<MAC>/ and named in a SyncActivity of
//                        its own), and 0.5 s later raises the alarm and
//                        asks its question on the same connection, which
//                        holds both imports (each awaited 60 s at most);
//                        the files' answers and rows, and when the door's
//                        answers came beside the first import's answer,
//                        are printed;
//   door-behind-link-writes
//                        no asker; under the lock the link sends 20
//                        requests that write (MSG_C2S_REQUEST_DEVICE_REPORT,
//                        each naming a device, whose row it marks), then
//                        the operator's "always open"
//                        (MSG_C2S_REQUEST_ALWAYS_OPEN): "always-open
//                        reached", the slowest time from the command until
//                        a device received its RequestEmergencyKeepOpenDoor
//                        (< 0.5 s, all 20); how many devices were asked for
//                        their status by the end is printed;
//   door-behind-full-intake
//                        130 more registered devices online; under the lock
//                        each of them sends 20 events at once (the service
//                        takes 16 of a connection, 2,080 in all: its intake
//                        of 2,048 frames fills), then the asker's alarm and
//                        question come; the goal lines over all 151
//                        devices;
//   heartbeats-lock-7min one registered device of version 2 (the service
//                        counts its heartbeat ticks down: 300 in steps of 5,
//                        one step every 6 s) sends a HeartBeat every 5 s;
//                        the lock is held 7 minutes and 0.2 s into it the
//                        device sends 20 events: "connection closed as
//                        silent" (no) and "events stored once" (all 20,
//                        once each, within 10 s after the lock's end);
//                        whether the service's log says it closed the
//                        connection for its heartbeat period is printed.
//
// The cases that follow (DeviceWaysBench.cpp) ask how a device's frames
// come into the service and its answers go back, however the device sends
// and reads, and what anti-passback makes of passages the service dropped
// (this process holds the write lock as in the write-lock cases; frames are
// dropped only once another program has held it over 250 ms):
//   backlog-400          one registered device sends 400 events at once
//                        (each a Seq, Time and personnel ID of its own) to
//                        an otherwise idle service and reads the answers as
//                        they come; then its connection is reset and, once
//                        it is offline, the next of 9 devices does the same
//                        on a connection of its own: "every event stored
//                        once and answered" (every one answered 0, one row
//                        each, and no line of the service's log says a
//                        frame "was dropped unanswered") and "intake", the
//                        events stored a second from the first frame to the
//                        last answer, the median of the 9 backlogs (400
//                        events take a few hundredths of a second, too short
//                        to time once on a shared machine), as a share of
//                        the raw batched insert rate, measured as
//                        bench_events measures it (bench/common/
//                        EventInsertRate.h, on copies of the database before
//                        the start and after the stop, their mean; >= 0.3,
//                        bench_events' goal); each backlog's time and the
//                        service's processor time meanwhile, and the rate of
//                        one commit a row, are printed;
//   backlog-5000         the same with 5,000 events, one device and one
//                        backlog;
//   acid-500             a site of 2,000 persons; one connection asks for
//                        500 user files at once (RequestACID, each a list of
//                        its own of 20 personnel IDs): "each answered", a
//                        KeySend naming a user file for every request
//                        (500 within 120 s), how long they took printed;
//   slow-link-rounds     a registered device whose socket has a receive
//                        buffer of 4 KiB (SO_RCVBUF before its connect)
//                        sends 60 events a round at once, reads their
//                        answers 2 s later, 256 bytes every 10 ms, then sends
//                        a HeartBeat a second, twice; 5 rounds, then a
//                        HeartBeat a second on: "marks left", the device's
//                        rows in EventMarks 5 s after its first heartbeat
//                        that followed its last round (0; the rows after
//                        each round, and whether every event was stored
//                        once, are printed);
//   clockless-restart    the same device without a clock (Time 0), numbering
//                        its events from 1 on each of its 3 runs: the same
//                        60 events each run (Seq 1 to 60, a person each),
//                        their answers read as above, then one HeartBeat; 1 s
//                        later the device restarts (its connection reset
//                        once every answer was read) and connects again:
//                        "new events stored", every event stored 3 times,
//                        but the last of a run (the last answered before its
//                        connection ended, which may be taken for its
//                        resend) one short at most once a restart (how many
//                        were stored 3 times and how many one short are
//                        printed);
//   short-connections    10 registered devices each send 1,000 events on
//                        short connections (connect, report its status,
//                        send one event, read its answer, close; the next
//                        event on a new connection), then the service is
//                        stopped (SIGTERM), started again on the same
//                        program folder, and each sends 100 more: "marks
//                        per device", the most EventMarks rows of one
//                        device, sampled every 100 ms throughout (<= 4; the
//                        most in each 5 s are printed), and "stored once"
//                        (every event one row);
//   start-beside-marks   a database of 10,000 registered devices with 4 rows
//                        each in EventMarks, written before the service's
//                        start; once it takes connections, one of the
//                        devices connects and sends an event none of its
//                        marks equals: "first answer", from the event's
//                        send to its answer (< 0.2 s);
//   start-beside-old-marks
//                        a database where one registered device holds
//                        2,000,000 rows in EventMarks (as an older release
//                        left them), written before the service's start;
//                        once it takes connections, that device sends an
//                        event and 20 ms later another registered device
//                        without rows does: "first answer, device with old
//                        marks" and "first answer, device without", each
//                        from its event's send to its answer (< 0.2 s);
//                        then both send an event every 250 ms, each once
//                        the last was answered: "surplus gone", when the
//                        device's rows older than the 4,096 newest (those
//                        its first event reads) are all deleted, counted
//                        every second from the first event (< 60 s), and
//                        "answers meanwhile", the slowest answer until then
//                        (< 0.2 s, every event answered within 5 s); the
//                        rows left every 5 s are printed;
//   passback-ways        a device with an entry reader and an exit reader
//                        (Internal and WiegandA, anti-passback rows; its
//                        configuration file fetched) asks for a person after
//                        their entry and exit (their card, 1.2 s apart) came
//                        by one of the ways below, each way its own device
//                        and person: with a set clock or without (Time 0),
//                        and under a lock (taken 0.4 s before) either
//                        dropped by a reset (the entry sent, the connection
//                        reset; the device connects again, sends the entry
//                        again and the exit, and is reset again), dropped in
//                        a backlog (600 refused events, then the entry, on
//                        one connection; the exit after them) or not
//                        dropped; once the lock is let go the device sends
//                        what was not answered again, on new connections,
//                        until all is answered 0 and stored; then the person
//                        is asked for at the entry reader and the exit
//                        reader: "entry allowed, exit refused" in all 6
//                        ways (each way's answers, during the lock and
//                        after, printed);
//   resend-same-connection-lock
//                        another program takes the write lock again and
//                        again (held 2.5 s, free 100 ms); in each of 5
//                        rounds one registered device sends an event 0.3 s
//                        into a hold, the same again on the same connection
//                        0.3 s later (before its answer came) and once more
//                        0.3 s after its answer came (in the next hold):
//                        "stored once" (every round's event one row);
//   passback-after-drops under a lock, a door device's connection takes its
//                        fill of 600 refused events, and P1's entry (their
//                        card) after them is dropped; then 4 other
//                        registered devices each send 700 entries of persons
//                        of their own, some 1,500 of them dropped (fewer
//                        than 1,100, or P1's entry answered on its first
//                        connection, fails the case); P1 is then asked for
//                        at another device's entry reader during the lock
//                        and right after it: "passed-back card denied"
//                        (refused both times; the answer once the door
//                        device sent its events again and they are stored is
//                        printed).
//
// The cases that follow (DoorBehindBench.cpp) ask whether a person at a door
// is answered within half a second whatever the reader's own connection
// holds before the question and whatever the other devices send at the
// same moment. The reader has an entry reader with anti-passback and asks
// for P1 there (an AntipassbackRequestOpenDoor, its entry mode); a device's
// events are refused events (Type 4) naming a person of their own each, so
// that each event's rows are counted. A device writes what it holds as a
// device on a fast link does: queued behind what it wrote before and
// written as fast as its socket takes it, every answer read as it comes.
// "anti-passback answer" is the time from the question's send (the moment
// the device queued the write that holds it, behind what it wrote before)
// until the answer was read (< 0.5 s; watched 10 s at most); "events stored
// once" the rows of the case's events, awaited until all are stored or
// none was added for 30 s (one row each, and, but in
// door-after-dropping-lock, no line of the service's log saying a frame
// "was dropped unanswered": nothing is dropped while the service can
// store). How the socket took the question, how many of the events'
// answers came before its answer, and the load average at the case's start
// and end are printed:
//   door-behind-backlog  one registered reader writes 20,000 events and its
//                        question right behind them in one write, no lock:
//                        "anti-passback answer" and "events stored once";
//   door-behind-comeback a reader is connected; 200 registered devices come
//                        back at once: they connect, then each writes its
//                        status report and 100 events in one write, and
//                        right behind them the reader writes 2,000 events
//                        and its question: "anti-passback answer" and
//                        "events stored once" (22,000);
//   door-behind-many-readers
//                        40 connected readers write 2,500 events each at
//                        once, and right behind them a door's reader writes
//                        300 and its question: "anti-passback answer",
//                        "events stored once" (100,300) and "memory
//                        growth", the service's largest resident size
//                        until all are stored (sampled every 20 ms, and its
//                        own high-water mark restarted at the start) over
//                        its size a second after every reader came online
//                        (< 96 MiB: the held frames' budget of 64 MiB, and
//                        32 MiB for the worker's page cache of 16 MiB, the
//                        answers waiting to go out to the 41 connections,
//                        the frames handed on to the worker and what the
//                        allocator keeps of memory freed meanwhile);
//   door-behind-user-files
//                        a site of 200,000 persons; the reader asks for its
//                        user file twice (two RequestACID "ALL" in one
//                        write: two files built beside the worker) and
//                        0.3 s later writes 300 events and its question:
//                        "anti-passback answer"; when the user files were
//                        offered and the events' rows are printed;
//   door-after-dropping-lock
//                        10 registered devices with doors online and the
//                        desktop program's link connected; this process
//                        holds the write lock 1.5 s and 0.4 s into it a
//                        reader with a door writes 1,500 events (the
//                        service holds some and drops the rest unanswered,
//                        in order); the reader sends again, on a new
//                        connection, every event it has not seen answered 0
//                        once its connection ended or nothing was answered
//                        on it for 3 s; 0.3 s after the lock's end it raises
//                        an emergency alarm (AlarmCode 9) and asks its
//                        question, 1.0 s after the end it asks again, each
//                        on the connection it has then: "anti-passback
//                        answer 0.3 s after the lock" and "... 1.0 s after
//                        the lock" (< 0.5 s each), "alarm row", from the
//                        alarm's send until its AlarmLog row is stored
//                        (< 0.5 s), "release sent", from the alarm's send
//                        until each of the 10 doors received its
//                        RequestEmergencyKeepOpenDoor (< 0.5 s, every door),
//                        and "events stored once" (all 1,500, once the
//                        reader's resends were answered, 60 s after the
//                        lock at most).
//
// The cases that follow (OnceAtLoadBench.cpp) ask whether each event is
// stored once and each passage counted at its own time while devices use
// their links, connections and clocks as they do at a site; the lines they
// print beside their goal lines end with the load average:
//   slow-link-heartbeats a registered device on a slow link, its socket's
//                        receive buffer 4 KiB (SO_RCVBUF before the connect:
//                        the answers wait on the service's side, as on a
//                        link slower than the service's sends), reads 512
//                        bytes of what came every 0.2 s and never stops,
//                        sends a HeartBeat every second (between two frames
//                        it writes) and writes 120 events at once (each a
//                        Seq, Time and person of its own); 6 s later its
//                        link breaks (a reset); once it is offline (10 s at
//                        most) it connects again and writes its status
//                        report and every event whose answer it had not
//                        read in one write, reading as before until each is
//                        answered (90 s at most): "stored once" (every event
//                        one row). At the break are printed the answers read,
//                        the bytes unread in the device's socket (which its
//                        side acknowledged) and the bytes of the service's
//                        socket its side had not acknowledged (the
//                        system's tables of TCP sockets);
//   short-connections-resets
//                        1,000 registered devices on short connections for
//                        180 s (the figure is taken at that length): each
//                        connection writes the device's status report, the
//                        events it holds unanswered and a new event (a Seq,
//                        Time and person of its own), the even devices in
//                        one write, the odd ones the events 0.3 s after the
//                        report (a connection reset right after a write that
//                        holds its report too is gone before the service
//                        trusts it, and its events are not stored); every
//                        5th connection of a device is reset right after the
//                        events' write, its answers unread, the others read
//                        every answer (10 s at most) and close, the next
//                        connection made at once; after the 180 s the
//                        devices send what they hold unanswered until it is
//                        answered (60 s at most): "stored once" (every event
//                        one row; the events made, connections and resets
//                        printed);
//   short-connections-resets-busy4
//                        the same with four processes beside the load each
//                        keeping a processor busy (as reader-gaps-busy4);
//   clocks-off-short-connections
//                        devices on short connections (connect, status
//                        report, one event, its answer read, close) whose
//                        clocks are 1 h ahead, 10 min ahead and reset 400
//                        days back (the last writing its status report and
//                        its event in one write, the others the event 0.3 s
//                        after the report), and a door whose clock is right;
//                        for each wrong clock one person comes in (their
//                        card) at that device and goes out 1.2 s later at
//                        the right one, another comes in at the right one and
//                        goes out at that device; then a device with an
//                        entry reader and an exit reader (as in
//                        passback-ways) asks for the person at each: "entry
//                        allowed, exit refused" in all 6 ways (each way's
//                        answers, and each stored row's time beside the time
//                        its passage was written, printed);
//   clockless-reboot     20 registered devices without a clock (Time 0), each
//                        writing its status report and Seq 1, then Seq 2 to 4
//                        (a person each), each once the answer to the one
//                        before was read; then it reboots: a new connection
//                        (the old one reset at once by the even devices, left
//                        silent until the end by the odd ones, as a device
//                        whose power went) and Seq 1 to 4 again with the same
//                        persons, the same way: "new events stored", the
//                        devices whose every event has two rows, but Seq 4
//                        (the last answered before its connection ended,
//                        which may be taken for its resend) one at most.
//
// A case whose service goes away, or whose waits run out, says so and the
// next case runs.
//
//   bench_workload [case ...]   (all cases, or those named)
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/common/FloodProcess.h"
#include "bench/common/Goal.h"
#include "bench/common/Senders.h"
#include "bench/common/SiteBench.h"
#include "bench/workload/WaitingCases.h"
#include "bench/workload/DatabaseShareCases.h"
#include "bench/workload/DeviceWaysCases.h"
#include "bench/workload/DoorBehindCases.h"
#include "bench/workload/DoorCommandsCases.h"
#include "bench/workload/DoorsWaitCases.h"
#include "bench/workload/OnceAtLoadCases.h"
#include "bench/workload/StopCases.h"
#include "bench/workload/PassbackCases.h"
#include "bench/workload/SlowDiskCases.h"
#include "bench/workload/ResendCases.h"
#include "bench/workload/StoredOnceCases.h"
#include "bench/workload/UploadSwapCases.h"
#include "bench/workload/WorkerBoundsCases.h"
#include "bench/workload/WorkloadSite.h"
#include "service/protocol/DeviceMsgIds.h"
#include "tests/sim/SimFleet.h"

namespace {

using namespace orvo::bench::workload;
using orvo::bench::Clock;
using orvo::bench::Goal;
using orvo::bench::QueryInt;
using orvo::bench::Since;
using orvo::bench::Text;
using orvo::sim::SimAddress;
using orvo::sim::SimDevice;
using orvo::sim::SimDeviceConfig;
using orvo::sim::SimMac;

// ---- The cases ----

// One registered device's connection writes access events as fast as its
// socket takes them (blocks of frames; what the service answers is read
// and dropped).
void Stream() {
  const std::string name = "stream-60s";
  Site site;
  orvo::bench::RegisterDeviceRange(site.Folder(), kLoadFirst, 1);
  if (!site.Start(name)) return;
  Probes probes(site, name);
  if (!probes.Connect(true)) return;
  std::string block;
  int frames = 0;
  for (int seq = 1; block.size() < 64 * 1024; ++seq, ++frames) {
    block += SimDevice::BuildFrame(
        MSG_FROM_DEVICE_REPORT_ACTIVITY,
        orvo::sim::MessageBody("ReportActivity", orvo::sim::ActivityParams(4, 1, "P1", "", 1714557600, seq)), 1);
  }
  const SimDeviceConfig device = site.Config(kLoadFirst);
  orvo::bench::SendersConfig config;
  config.hosts = {device.bindIp};
  config.servicePort = site.Port();
  config.opening = {orvo::sim::StatusFrame(device)};
  config.repeated = {block};
  config.repeatAtOnce = false;  // once the report made it trusted
  orvo::bench::Senders stream(config);
  if (!site.WaitOnline(kLoadFirst, 1, 1, 20)) {
    std::printf("%s: the streaming device did not come online\n", name.c_str());
    Failed() = true;
    return;
  }
  probes.Begin();
  stream.StartRepeating();
  const bool alive = RunUntil(site, probes, kLoadSeconds);
  // The load's figures at its end; it goes on while the measures end.
  const auto counts = stream.Counts();
  const long stored = alive ? Rows(site, kLoadFirst) : 0;
  probes.End();
  stream.Stop();
  if (alive) {
    std::printf("%s: %ld events written on one connection in %.0f s, %ld stored (%.0f a second); the connection "
                "was made %ld time(s)\n",
                name.c_str(), counts.repeats * frames, probes.Seconds(), stored, stored / probes.Seconds(),
                counts.made);
  }
  probes.Report(false);
}

// count registered devices, each sending an event a second at a moment
// drawn at random.
void Devices(int count) {
  const std::string name = Text("devices-%d", count);
  Site site;
  orvo::bench::RegisterDeviceRange(site.Folder(), kLoadFirst, count);
  if (!site.Start(name)) return;
  Probes probes(site, name);
  if (!probes.Connect(true)) return;
  orvo::sim::SimFleetConfig config;
  config.first = kLoadFirst;
  config.count = count;
  config.servicePort = site.Port();
  config.threads = count > 5000 ? 4 : 2;
  config.pollMs = 1;  // as bench_devices: the devices' waking costs the service nothing
  orvo::sim::SimFleet fleet(config);
  const auto connectStart = Clock::now();
  fleet.Start();
  const bool online = site.WaitOnline(kLoadFirst, count, count, 60);
  std::printf("%s: %d of %d devices online after %.1f s\n", name.c_str(), site.Online(kLoadFirst, count), count,
              Since(connectStart));
  if (!online) std::printf("%s: not every device came online; the load goes on with those that did\n", name.c_str());
  const long before = Rows(site);
  probes.Begin();
  fleet.StartRandomEvents(1000);
  const bool alive = RunUntil(site, probes, kLoadSeconds);
  fleet.StopEvents();
  probes.End();
  const auto counts = Answered(site, fleet);
  fleet.Stop();
  if (alive) {
    std::printf("%s: %ld events sent, %ld acknowledged, %ld rows stored (the sample devices' included); %ld "
                "connections closed by the service\n",
                name.c_str(), counts.eventsSent, counts.acked, Rows(site) - before, counts.closed);
  }
  probes.Report(false);
}

// A file of 200,000 records, then one of 64 MiB, each from a device of its
// own, while 100 devices send an event a second.
void RecordFiles() {
  const std::string name = "record-files";
  constexpr int kDevices = 100;
  constexpr int kImportLimitMs = 150000;
  Site site;
  orvo::bench::RegisterDeviceRange(site.Folder(), kLoadFirst, kDevices);
  const auto made = Clock::now();
  const RecordFile files[] = {
      WriteRecordFile(site, kUploader, "AccessRecord-backlog.json", "A", 200000, 0),
      WriteRecordFile(site, kUploader + 1, "AccessRecord-large.json", "B", 0, 64 << 20),
  };
  for (const RecordFile& file : files) {
    if (file.md5.empty()) {
      std::printf("%s: the file %s could not be made\n", name.c_str(), file.name.c_str());
      Failed() = true;
      return;
    }
    std::printf("%s: %s holds %ld records, %.1f MiB encrypted\n", name.c_str(), file.name.c_str(), file.records,
                file.bytes / 1048576.0);
  }
  std::printf("%s: files made in %.1f s\n", name.c_str(), Since(made));
  if (!site.Start(name)) return;
  Probes probes(site, name);
  if (!probes.Connect(true)) return;
  std::unique_ptr<SimDevice> uploaders[] = {site.Connect(kUploader, name), site.Connect(kUploader + 1, name)};
  if (!uploaders[0] || !uploaders[1]) return;
  orvo::sim::SimFleet fleet(FleetConfig(site, kLoadFirst, kDevices));
  fleet.Start();
  WaitFleetOnline(site, name, kLoadFirst, kDevices);
  probes.Begin();
  fleet.StartRandomEvents(1000);
  RunUntil(site, probes, 5);
  double seconds[2] = {-1, -1};
  std::string results[2];
  for (int f = 0; f < 2 && site.Alive(); ++f) {
    seconds[f] = Import(*uploaders[f], files[f], kImportLimitMs, &results[f]);
    std::printf("%s: %s %s\n", name.c_str(), files[f].name.c_str(),
                seconds[f] < 0 ? Text("not answered within %d s", kImportLimitMs / 1000).c_str()
                               : Text("answered after %.1f s, result %s", seconds[f], results[f].c_str()).c_str());
  }
  const bool alive = RunUntil(site, probes, kLoadSeconds);
  fleet.StopEvents();
  probes.End();
  const auto counts = Answered(site, fleet);
  fleet.Stop();
  std::printf("%s: the load ran %.0f s; %ld events sent by the devices, %ld acknowledged\n", name.c_str(),
              probes.Seconds(), counts.eventsSent, counts.acked);
  std::string stored;
  bool once = alive;
  for (int f = 0; f < 2; ++f) {
    const std::string where = "FROM AccessRecord WHERE DeviceMAC='" + Key(kUploader + f) + "'";
    const long rows = alive ? QueryInt(site.Folder(), "SELECT COUNT(*) " + where) : 0;
    const long distinct = alive ? QueryInt(site.Folder(), "SELECT COUNT(DISTINCT PersonnelID) " + where) : 0;
    stored += Text("%s%ld of %ld (%ld distinct)", f > 0 ? ", " : "", rows, files[f].records, distinct);
    once = once && results[f] == "0" && rows == files[f].records && distinct == rows;
  }
  Goal(name + " records stored", stored, "every one, once, answered 0", once);
  probes.Report(true);
}


// One address stands in for 1,000 away registered devices: a connection
// claims each one's MAC and sends a RequestACID "ALL", a HeartBeat and an
// event every second.
void StandIns() {
  const std::string name = "stand-ins-1000";
  constexpr int kStandIns = 1000;
  constexpr int kPersons = 2000;
  Site site;
  orvo::bench::RegisterDeviceRange(site.Folder(), kStandInFirst, kStandIns);
  AddPersons(site.Folder(), kPersons);
  const int persons = QueryInt(site.Folder(), "SELECT COUNT(*) FROM UserAuthority");
  if (persons < kPersons) {
    std::printf("%s: the site's persons could not be made (%d)\n", name.c_str(), persons);
    Failed() = true;
    return;
  }
  if (!site.Start(name)) return;
  Probes probes(site, name);
  if (!probes.Connect(true)) return;
  orvo::bench::SendersConfig config;
  config.servicePort = site.Port();
  const std::string cycle =
      SimDevice::BuildFrame(MSG_FROM_DEVICE_REQUEST_ACID,
                            orvo::sim::MessageBody("RequestACID", {{"Count", "0"}, {"ACID", "ALL"}}), 1) +
      SimDevice::BuildFrame(MSG_FROM_DEVICE_HEARTBEAT, "", 1) +
      SimDevice::BuildFrame(
          MSG_FROM_DEVICE_REPORT_ACTIVITY,
          orvo::sim::MessageBody("ReportActivity", orvo::sim::ActivityParams(4, 1, "W1", "", 1714557600, 1)), 1);
  for (int n = 0; n < kStandIns; ++n) {
    SimDeviceConfig device = site.Config(kStandInFirst + n);
    device.bindIp = SimAddress(kStandInHost);
    config.hosts.push_back(device.bindIp);
    config.opening.push_back(orvo::sim::StatusFrame(device));
  }
  config.repeated = {cycle};
  config.everyMs = 1000;
  config.repeatAtOnce = false;
  // The address holds 8 connections that are not yet trusted: the claims
  // come one after another, and one closed before its claim was taken comes
  // back a second later.
  config.connectEveryMs = 5;
  config.reopenMs = 1000;
  config.threads = 2;
  const auto start = Clock::now();
  orvo::bench::Senders standIns(config);
  site.WaitOnline(kStandInFirst, kStandIns, kStandIns, 60);
  std::printf("%s: %d of the %d MACs online after %.1f s\n", name.c_str(), site.Online(kStandInFirst, kStandIns),
              kStandIns, Since(start));
  const long before = Rows(site);
  const auto atBegin = standIns.Counts();
  probes.Begin();
  standIns.StartRepeating();
  const bool alive = RunUntil(site, probes, kLoadSeconds);
  const auto counts = standIns.Counts();
  const long stored = alive ? Rows(site) - before : 0;
  probes.End();
  standIns.Stop();
  if (alive) {
    std::printf("%s: %ld rounds of RequestACID, HeartBeat and event written in %.0f s; meanwhile %ld connections "
                "made, %ld closed by the service; %ld rows stored (the sample devices' included)\n",
                name.c_str(), counts.repeats, probes.Seconds(), counts.made - atBegin.made,
                counts.closed - atBegin.closed, stored);
  }
  probes.Report(false);
}

// 120 addresses x 8 connections keep their sockets full of status reports
// of made-up MACs, never reading, at the service's open-files limit of
// 1,024.
void MadeUpReports() {
  const std::string name = "made-up-reports-960";
  constexpr int kAddresses = 120;
  constexpr int kPerAddress = 8;
  constexpr int kReportsEach = 32;
  Site site(1024);
  if (!site.Start(name)) return;
  Probes probes(site, name);
  if (!probes.Connect(true)) return;
  orvo::bench::SendersConfig config;
  config.servicePort = site.Port();
  config.read = false;
  config.threads = 2;
  for (int c = 0; c < kAddresses * kPerAddress; ++c) {
    SimDeviceConfig device;
    device.bindIp = SimAddress(kReportersHost + c / kPerAddress);
    device.uploadServer = "tftp://127.0.0.1/Upload";
    std::string reports;
    for (int r = 0; r < kReportsEach; ++r) {
      const int n = c * kReportsEach + r;
      char mac[32];
      std::snprintf(mac, sizeof mac, "0C:00:00:%02X:%02X:%02X", (n >> 16) & 0xFF, (n >> 8) & 0xFF, n & 0xFF);
      device.mac = mac;
      reports += orvo::sim::StatusFrame(device);
    }
    config.hosts.push_back(device.bindIp);
    config.repeated.push_back(std::move(reports));
  }
  probes.Begin();
  orvo::bench::Senders reporters(config);
  const bool alive = RunUntil(site, probes, kLoadSeconds);
  const auto counts = reporters.Counts();
  probes.End();
  reporters.Stop();
  if (alive) {
    std::printf("%s: %ld connections made, %ld closed by the service, %ld connects failed; %ld blocks of %d reports "
                "written\n",
                name.c_str(), counts.made, counts.closed, counts.failed, counts.repeats, kReportsEach);
  }
  probes.Report(false);
}

// Another account's flood of 127.0.0.1: the child (this executable again)
// becomes nobody and opens connections to the port from 127.0.0.1 on a few
// threads, about perSecond in all, each reset at once (SO_LINGER 0, then
// closed) once it is made, until SIGTERM; then it prints what it did.
//   --reset-flood port threads perSecond
bool RunResetFloodIfAsked(int argc, char** argv) {
  if (argc != 5 || std::strcmp(argv[1], "--reset-flood") != 0) return false;
  sigset_t stopSignal;
  sigemptyset(&stopSignal);
  sigaddset(&stopSignal, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignal, nullptr);
  const int port = std::atoi(argv[2]);
  const int threads = std::max(1, std::atoi(argv[3]));
  const double perSecond = std::max(1, std::atoi(argv[4]));
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr || ::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 ||
      ::setuid(nobody->pw_uid) != 0) {
    std::printf("reset flood: cannot become nobody (%s)\n", std::strerror(errno));
    int signal = 0;
    sigwait(&stopSignal, &signal);
    return true;
  }
  std::atomic<bool> running{true};
  std::atomic<long> made{0};
  std::atomic<long> notMade{0};
  const auto start = Clock::now();
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      const sockaddr_in service = orvo::sim::SocketAddress("127.0.0.1", port);
      const double each = perSecond / threads;
      for (long n = 0; running; ++n) {
        // Paced: never ahead of the rate.
        if (n % 64 == 0) std::this_thread::sleep_until(After(start, n / each));
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
          ++notMade;
          continue;
        }
        // Over loopback the handshake is done within the call.
        const bool up =
            ::connect(fd, reinterpret_cast<const sockaddr*>(&service), sizeof service) == 0 || errno == EINPROGRESS;
        const linger reset{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        ::close(fd);
        ++(up ? made : notMade);
      }
    });
  }
  int signal = 0;
  sigwait(&stopSignal, &signal);
  running = false;
  for (auto& worker : workers) worker.join();
  const double seconds = Since(start);
  std::printf("reset flood as nobody: %ld connections made and reset in %.0f s (%.0f a second), %ld not made\n",
              made.load(), seconds, made / seconds, notMade.load());
  std::fflush(stdout);
  return true;
}

void LocalFlood() {
  const std::string name = "flood-127";
  constexpr int kThreads = 4;
  constexpr int kPerSecond = 150000;
  constexpr double kConnectWaitSeconds = 10;
  if (::geteuid() != 0) {
    std::printf("%s: skipped: the flood comes from another account, and switching to it needs root\n",
                name.c_str());
    return;
  }
  Site site;
  if (!site.Start(name)) return;
  Probes probes(site, name);
  if (!probes.Connect(false)) return;
  orvo::bench::FloodProcess flood(
      std::vector<std::string>{"--reset-flood", std::to_string(site.Port()), std::to_string(kThreads),
                               std::to_string(kPerSecond)});
  if (!flood.Running()) {
    std::printf("%s: the flood did not start\n", name.c_str());
    Failed() = true;
    return;
  }
  probes.Begin();
  // The link connects 10, 25 and 40 s into the flood, as the desktop
  // program connecting again (the one before is closed: the service answers
  // the first link from 127.0.0.1 it holds); one answered stays and asks
  // every 2 s.
  std::vector<double> connects;
  bool asking = false;
  for (const double at : {10.0, 25.0, 40.0}) {
    if (!RunUntil(site, probes, at)) break;
    probes.DropLink();
    asking = false;
    auto link = std::make_unique<DesktopLink>(site.Port());
    connects.push_back(link->Open(kConnectWaitSeconds));
    std::printf("%s: the desktop link connected %.0f s into the flood: %s\n", name.c_str(), at,
                connects.back() < 0 ? Text("not answered within %.0f s", kConnectWaitSeconds).c_str()
                                    : Text("first answer %.3f s after its connect", connects.back()).c_str());
    if (!asking && connects.back() >= 0) {
      probes.AskOn(std::move(link));
      asking = true;
    }
  }
  RunUntil(site, probes, kLoadSeconds);
  probes.End();
  flood.Stop();
  // Each connect's first answer, slowest first.
  const auto late = [](double s) { return s < 0 ? std::numeric_limits<double>::infinity() : s; };
  std::sort(connects.begin(), connects.end(), [&](double a, double b) { return late(a) > late(b); });
  std::string figure;
  for (const double seconds : connects) {
    figure += (figure.empty() ? "" : ", ") + (seconds < 0 ? Text("none within %.0f s", kConnectWaitSeconds)
                                                          : Text("%.3f s", seconds));
  }
  Goal(name + " desktop connect", Text("first answers %s", connects.empty() ? "none" : figure.c_str()),
       Text("< %.0f s", kConnectGoalSeconds),
       connects.size() == 3 && connects.front() >= 0 && connects.front() < kConnectGoalSeconds);
  probes.Report(false);
}

}  // namespace

int main(int argc, char** argv) {
  if (RunResetFloodIfAsked(argc, argv)) return 0;
  orvo::bench::RaiseOpenFileLimit();
  const std::vector<std::pair<std::string, std::function<void()>>> cases = {
      {"stream-60s", Stream},
      {"devices-2000", [] { Devices(2000); }},
      {"devices-10000", orvo::bench::workload::DevicesAtScale},
      {"devices-10000-gate", orvo::bench::workload::DevicesAtScaleGate},
      {"record-files", RecordFiles},
      {"stand-ins-1000", StandIns},
      {"made-up-reports-960", MadeUpReports},
      {"flood-127", LocalFlood},
      {"import-killed", orvo::bench::workload::ImportKilled},
      {"reupload", orvo::bench::workload::Reupload},
      {"wal-imports", orvo::bench::workload::WalImports},
      {"reconnect-acid", orvo::bench::workload::ReconnectAcid},
      {"overload-mix", orvo::bench::workload::OverloadMix},
      {"keypad-events", orvo::bench::workload::KeypadEvents},
      {"write-lock-5s", orvo::bench::workload::WriteLockHeld},
      {"write-lock-at-start", orvo::bench::workload::WriteLockAtStart},
      {"emergency-lock-2s", [] { orvo::bench::workload::EmergencyLock(2); }},
      {"emergency-lock-10s", [] { orvo::bench::workload::EmergencyLock(10); }},
      {"mobile-access-sigterm", [] { orvo::bench::workload::MobileAccessStop(false); }},
      {"mobile-access-sigterm-released", [] { orvo::bench::workload::MobileAccessStop(true); }},
      {"reconnect-lock-60s", orvo::bench::workload::ReconnectLock},
      {"reupload-after-reset", orvo::bench::workload::ReuploadAfterReset},
      {"special-files", orvo::bench::workload::SpecialFiles},
      {"lock-gaps-100-5", orvo::bench::workload::LockGapsFixed},
      {"lock-gaps-random", orvo::bench::workload::LockGapsRandom},
      {"reader-gaps", [] { orvo::bench::workload::ReaderGaps("reader-gaps"); }},
      {"reader-gaps-late", [] { orvo::bench::workload::ReaderGaps("reader-gaps-late"); }},
      {"reader-gaps-busy4", [] { orvo::bench::workload::ReaderGaps("reader-gaps-busy4"); }},
      {"reader-gaps-late-busy4", [] { orvo::bench::workload::ReaderGaps("reader-gaps-late-busy4"); }},
      {"reader-gaps-count", [] { orvo::bench::workload::ReaderGaps("reader-gaps-count"); }},
      {"reader-gaps-count-late", [] { orvo::bench::workload::ReaderGaps("reader-gaps-count-late"); }},
      {"reader-gaps-count-busy4", [] { orvo::bench::workload::ReaderGaps("reader-gaps-count-busy4"); }},
      {"reader-gaps-count-late-busy4", [] { orvo::bench::workload::ReaderGaps("reader-gaps-count-late-busy4"); }},
      {"two-readers", [] { orvo::bench::workload::ReaderGaps("two-readers"); }},
      {"two-readers-busy4", [] { orvo::bench::workload::ReaderGaps("two-readers-busy4"); }},
      {"no-record-files", orvo::bench::workload::NoRecordFiles},
      {"doors-reach-lock-6s", orvo::bench::workload::DoorsReachLock},
      {"door-answers-lock-10s", orvo::bench::workload::DoorAnswersLock},
      {"door-answers-gaps", orvo::bench::workload::DoorAnswersGaps},
      {"first-write-lock-2s", orvo::bench::workload::FirstWriteLock},
      {"full-disk-stored", orvo::bench::workload::FullDiskStored},
      {"ended-during-lock", orvo::bench::workload::EndedDuringLock},
      {"kill-resend", orvo::bench::workload::KillResend},
      {"answer-never-read", orvo::bench::workload::AnswerNeverRead},
      {"paced-import-turns", orvo::bench::workload::PacedImportTurns},
      {"door-behind-20-events", [] { orvo::bench::workload::DoorBehindEvents(20); }},
      {"door-behind-200-events", [] { orvo::bench::workload::DoorBehindEvents(200); }},
      {"door-behind-record-files", orvo::bench::workload::DoorBehindRecordFiles},
      {"door-behind-link-writes", orvo::bench::workload::DoorBehindLinkWrites},
      {"door-behind-full-intake", orvo::bench::workload::DoorBehindFullIntake},
      {"heartbeats-lock-7min", orvo::bench::workload::HeartbeatsThroughLock},
      {"upload-swap", orvo::bench::workload::UploadSwap},
      {"stop-import-lock-15s", orvo::bench::workload::StopDuringImportLock},
      {"passback-lock-5s", orvo::bench::workload::PassbackLock},
      {"slow-disk-2ms", [] { orvo::bench::workload::SlowDisk(2000); }},
      {"slow-disk-1ms", [] { orvo::bench::workload::SlowDisk(1000); }},
      {"resend-burst-160", [] { orvo::bench::workload::ResendBurst(160); }},
      {"resend-burst-300", [] { orvo::bench::workload::ResendBurst(300); }},
      {"resend-burst-5000", [] { orvo::bench::workload::ResendBurst(5000); }},
      {"renumbered-events", orvo::bench::workload::RenumberedEvents},
      {"backlog-400", [] { orvo::bench::workload::Backlog(400, 9); }},
      {"backlog-5000", [] { orvo::bench::workload::Backlog(5000, 1); }},
      {"acid-500", orvo::bench::workload::UserFileRequests},
      {"slow-link-rounds", orvo::bench::workload::SlowLinkRounds},
      {"clockless-restart", orvo::bench::workload::ClocklessRestart},
      {"short-connections", orvo::bench::workload::ShortConnections},
      {"start-beside-marks", orvo::bench::workload::StartBesideMarks},
      {"start-beside-old-marks", orvo::bench::workload::StartBesideOldMarks},
      {"passback-ways", orvo::bench::workload::PassbackWays},
      {"resend-same-connection-lock", orvo::bench::workload::ResendSameConnectionLock},
      {"passback-after-drops", orvo::bench::workload::PassbackAfterDrops},
      {"door-behind-backlog", orvo::bench::workload::DoorBehindBacklog},
      {"door-behind-comeback", orvo::bench::workload::DoorBehindComeback},
      {"door-behind-many-readers", orvo::bench::workload::DoorBehindManyReaders},
      {"door-behind-user-files", orvo::bench::workload::DoorBehindUserFiles},
      {"door-after-dropping-lock", orvo::bench::workload::DoorAfterDroppingLock},
      {"slow-link-heartbeats", [] { orvo::bench::workload::SlowLinkHeartbeats(4 * 1024); }},
      {"short-connections-resets", [] { orvo::bench::workload::ShortConnectionsResets(0); }},
      {"short-connections-resets-busy4", [] { orvo::bench::workload::ShortConnectionsResets(4); }},
      {"clocks-off-short-connections", orvo::bench::workload::ClocksOffShortConnections},
      {"clockless-reboot", orvo::bench::workload::ClocklessReboot},
  };
  for (int i = 1; i < argc; ++i) {
    if (std::none_of(cases.begin(), cases.end(), [&](const auto& c) { return c.first == argv[i]; })) {
      std::printf("bench_workload: no case %s\n", argv[i]);
      return 2;
    }
  }
  for (const auto& [name, run] : cases) {
    bool wanted = argc == 1;
    for (int i = 1; i < argc; ++i) wanted = wanted || name == argv[i];
    if (!wanted) continue;
    const auto start = Clock::now();
    try {
      run();
    } catch (const std::exception& e) {
      std::printf("%s: failed: %s\n", name.c_str(), e.what());
      Failed() = true;
    }
    std::printf("%s: took %.0f s\n", name.c_str(), Since(start));
    std::fflush(stdout);
  }
  return Failed() ? 1 : orvo::bench::GoalExitCode();
}
