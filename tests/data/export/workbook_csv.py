"""Prints the first sheet of a workbook as CSV (one line per row, empty
cells as empty fields), read with openpyxl: a reader independent of the
program's own, strict about the file's parts.

    /usr/bin/python3 workbook_csv.py BOOK.xlsx
"""
import csv
import sys

import openpyxl


def main():
    book = openpyxl.load_workbook(sys.argv[1])
    sheet = book.worksheets[0]
    out = csv.writer(sys.stdout, lineterminator="\n")
    for row in sheet.iter_rows(values_only=True):
        out.writerow(["" if value is None else value for value in row])


if __name__ == "__main__":
    main()
